#pragma once

// A private PostgreSQL server for the journal's tests: initdb into a scratch folder, listening only on a Unix
// socket in that folder, run as a non-root user (the postgres system user when the tests run as root), and
// stopped and removed at the end.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

namespace examica::test {

class PgServer {
  public:
    PgServer() = default;
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;
    ~PgServer() { discard(); }

    // Stops the server and removes its scratch folder.
    void discard() {
        stop();
        if (!m_base.isEmpty())
            QDir(m_base).removeRecursively();
        m_base.clear();
    }

    // The folder of the server's programs, or empty when PostgreSQL is not installed.
    static QString binaries() {
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql"))
                                         .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (qsizetype i = versions.size() - 1; i >= 0; --i) {
            const QString bin = QStringLiteral("/usr/lib/postgresql/") + versions[i] + QStringLiteral("/bin");
            if (QFile::exists(bin + QStringLiteral("/initdb")))
                return bin;
        }
        return {};
    }

    // Makes the cluster and starts it; fsync off unless durable (the benchmark measures with it on).
    bool start(QString* error, bool durable = false, int maxConnections = 120) {
        m_bin = binaries();
        if (m_bin.isEmpty())
            return fail(error,
                        QStringLiteral("PostgreSQL is not installed (/usr/lib/postgresql/*/bin/initdb)"));
        m_durable = durable;
        if (m_base.isEmpty()) {
            QByteArray tmpl = QDir::tempPath().toUtf8() + "/examica-pg-XXXXXX";
            if (!mkdtemp(tmpl.data()))
                return fail(error, QStringLiteral("no scratch folder"));
            m_base = QString::fromUtf8(tmpl);
            if (geteuid() == 0) {
                const passwd* pw = getpwnam("postgres");
                if (!pw)
                    return fail(error, QStringLiteral("running as root and there is no postgres user"));
                if (chown(tmpl.constData(), pw->pw_uid, pw->pw_gid) != 0)
                    return fail(error, QStringLiteral("cannot give the scratch folder to postgres"));
            }
            QString out;
            if (!run(QStringLiteral("initdb"),
                     {QStringLiteral("-D"), data(), QStringLiteral("-A"), QStringLiteral("trust"),
                      QStringLiteral("-U"), admin(), QStringLiteral("-E"), QStringLiteral("UTF8"),
                      QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--no-sync")},
                     &out))
                return fail(error, QStringLiteral("initdb failed: ") + out);
        }
        QString options = QStringLiteral("-k %1 -p %2 -c listen_addresses='' -c max_connections=%3")
                              .arg(m_base)
                              .arg(port())
                              .arg(maxConnections);
        if (!m_durable)
            options += QStringLiteral(" -F");
        QString out;
        if (!run(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), data(), QStringLiteral("-l"), m_base + QStringLiteral("/log"),
                  QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
                  options, QStringLiteral("start")},
                 &out))
            return fail(error, QStringLiteral("pg_ctl start failed: ") + out);
        m_running = true;
        return true;
    }

    void stop() {
        if (!m_running)
            return;
        QString out;
        run(QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
             QStringLiteral("stop")},
            &out);
        m_running = false;
    }

    bool running() const { return m_running; }
    static QString admin() { return QStringLiteral("examica_admin"); }
    // The server listens on no TCP port; the number only names its socket, one per test program.
    static int port() { return 40000 + int(getpid() % 20000); }
    QString socketFolder() const { return m_base; }

    // A libpq connection string to a database of the server as a role.
    QString connection(const QString& database, const QString& user = admin()) const {
        return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4")
            .arg(m_base)
            .arg(port())
            .arg(database, user);
    }

    // Runs SQL through psql as a role (stopping at the first error); false with psql's message on failure.
    bool psql(const QString& database, const QString& sql, QString* output = nullptr,
              const QString& user = admin()) const {
        QProcess p;
        p.start(m_bin + QStringLiteral("/psql"),
                {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                 QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), m_base,
                 QStringLiteral("-p"), QString::number(port()), QStringLiteral("-U"), user,
                 QStringLiteral("-d"), database, QStringLiteral("-f"), QStringLiteral("-")});
        p.write(sql.toUtf8());
        p.closeWriteChannel();
        p.waitForFinished(60000);
        if (output)
            *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

  private:
    QString data() const { return m_base + QStringLiteral("/data"); }
    static bool fail(QString* error, const QString& message) {
        if (error)
            *error = message;
        return false;
    }
    // Runs a server program, as the postgres user when this process is root.
    bool run(const QString& program, const QStringList& args, QString* output) const {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(m_base);
        if (geteuid() == 0)
            p.start(QStringLiteral("runuser"),
                    QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"),
                                m_bin + QLatin1Char('/') + program} +
                        args);
        else
            p.start(m_bin + QLatin1Char('/') + program, args);
        if (!p.waitForFinished(120000))
            p.kill();
        *output = QString::fromUtf8(p.readAll());
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString m_bin, m_base;
    bool m_running = false, m_durable = false;
};

// The one server of a test program, started on first use (then `prepare`, when given, runs on it once) and
// removed when the program's tests end.
inline PgServer& sharedServer(bool (*prepare)(PgServer&, QString*) = nullptr) {
    static PgServer* s = [prepare] {
        auto* p = new PgServer;
        QString error;
        if (!p->start(&error))
            ADD_FAILURE() << error.toStdString();
        else if (prepare && !prepare(*p, &error))
            ADD_FAILURE() << "server set-up: " << error.toStdString();
        return p;
    }();
    return *s;
}

// Registered once by each test program that uses sharedServer().
class SharedServerCleanup : public ::testing::Environment {
  public:
    void TearDown() override { sharedServer().discard(); }
};

} // namespace examica::test
