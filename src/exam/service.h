#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace examica::exam {

// How the exam service runs: where it listens, where it keeps its own records, and the limits that make a
// client which sends nonsense, floods or goes silent cost only its own connection.
struct ServiceConfig {
    QString socketPath;         // empty: the socket handed over by systemd (LISTEN_FDS)
    QString stateFolder;        // which account started which attempt; made with mode 0700
    int maxConnections = 512;   // at once, all accounts together
    int maxPerUser = 16;        // at once, per account
    int helloTimeoutMs = 5000;  // a new connection must say hello within this
    int frameTimeoutMs = 30000; // a frame once begun must be complete within this
    int maxQueuedRequests = 8;  // requests waiting for their results, per connection
    bool testClocks = false;    // clients may set the clocks' periods (tests only)
    // The service's own journal connection on a server (journal=…, may hold the station's password); a file
    // that is not there is not used
    QString journalConf = QStringLiteral("/etc/examica/journal.conf");
    QString stationConnection; // read from journalConf by listen()
};

// The journal= line of a service's journal.conf: read without following a link or waiting on a special
// file, at most 64 KiB. An empty line and true when there is no such file; false with *error when it cannot
// be used (not a regular file, readable by everyone although it holds a password, unreadable).
bool readStationConnection(const QString& path, QString* line, QString* error);

// The local exam service: listens on a Unix socket, knows each client by its peer credentials and runs each
// client's test in a thread of its own with the testing model, as the testing window would run it in the
// learner's program.
class Service : public QObject {
    Q_OBJECT
  public:
    explicit Service(ServiceConfig config, QObject* parent = nullptr);
    ~Service() override;

    // Binds the socket (a stale socket of the same path is replaced, anything else there is refused) or takes
    // systemd's; false with *error when it cannot.
    bool listen(QString* error);
    int connections() const;

    struct Private;

  private:
    std::unique_ptr<Private> d;
};

} // namespace examica::exam
