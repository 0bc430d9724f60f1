/*
 * Turns rows of cells into CSV files or one XLSX workbook behind the same interface. A caller
 * starts a table with begin, passes its rows in order, repeats this for further tables, and ends
 * with finish. CsvSink gathers bytes in a buffer and keeps its files open until finish commits
 * them; XlsxSink hands cells to a library loaded at run time and renames its temporary file over
 * the target in finish. Failures leave a message in the shared m_error and come back as false.
 * Dropping a sink before finish leaves the old files as they were.
 */
#include "journal/table_export.h"

#include "journal/statistics.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <dlfcn.h>

namespace examica::journal {

// Scales, rounds and scales back: 2.34567 becomes 23456.7, then 23457, then 2.3457. An infinite
// value has no numeric form in a sheet, so it leaves the cell empty just as NaN does.
Cell Cell::figure(double v) {
    if (!isDefined(v) || std::isinf(v))
        return {};
    return {Number, {}, std::round(v * 10000.0) / 10000.0, {}, {}};
}

Cell Cell::of(const QDateTime& t) {
    if (!t.isValid())
        return {};
    return {Time, {}, 0, t, {}};
}

// The conversion happens here, so XlsxSink::write can take the date and the time of day straight
// from the cell.
Cell Cell::utc(const QDateTime& t) {
    if (!t.isValid())
        return {};
    return {UtcTime, {}, 0, t.toUTC(), {}};
}

namespace {

// Judges by the first character alone. A typed "-5" counts as a formula, while a number cell
// holding -5 does not come here and stays bare.
bool looksLikeFormula(const QString& text) {
    if (text.isEmpty())
        return false;
    const QChar c = text.front();
    return c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@') ||
           c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

QString isoTime(const QDateTime& t) {
    return t.toString(Qt::ISODate);
}

} // namespace

// Gives the value before CSV quoting, which is csvField's work. XlsxSink also calls it to learn
// how wide a number reads.
QString csvText(const Cell& cell) {
    switch (cell.kind) {
    case Cell::Empty:
        return QString();
    case Cell::Text:
        return looksLikeFormula(cell.text) ? QLatin1Char('\'') + cell.text : cell.text;
    case Cell::Utf8Text:
        return csvText(Cell::of(QString::fromUtf8(cell.utf8)));
    case Cell::Integer:
        // Integers travel in the cell's double, which is exact up to 2^53 in size; the cast back
        // drops the fraction part from the printed form.
        return QString::number(qint64(cell.number));
    case Cell::Number:
        return formatFigure(cell.number);
    case Cell::Time:
        return isoTime(cell.time);
    case Cell::UtcTime:
        return isoTime(cell.time.toUTC());
    }
    return QString();
}

// A field is quoted only when it holds a comma, a quote or a line break, and inner quotes are
// doubled: a"b,c becomes "a""b,c".
QString csvField(const QString& text) {
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    if (!quote)
        return text;
    QString q = text;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

namespace {

// The last entry of m_files is the table being written, and m_buffer holds bytes meant for that
// file alone. Earlier files stay open and uncommitted, and a QSaveFile destroyed before its commit
// drops its temporary file.
class CsvSink : public TableSink {
  public:
    explicit CsvSink(const QString& folder) : m_folder(folder) {}

    bool begin(const QString& name, const QStringList& columns) override {
        // The previous table's tail must go out before a new file is added: flush writes to the
        // last file in the list, so a later flush would put those rows into the wrong table.
        if (!m_error.isEmpty() || !flush())
            return false;
        auto file =
            std::make_unique<QSaveFile>(QDir(m_folder).filePath(name.toLower() + QStringLiteral(".csv")));
        if (!file->open(QIODevice::WriteOnly)) {
            m_error = file->fileName() + QStringLiteral(": ") + file->errorString();
            return false;
        }
        // A file joins the list only once it is open, so flush and finish do not meet one that
        // cannot be written.
        m_files.push_back(std::move(file));
        // The mark tells spreadsheets that the bytes are UTF-8. Assigning loses nothing, because
        // the flush above has emptied the buffer.
        m_buffer = QByteArray("\xEF\xBB\xBF");
        QStringList header;
        for (const QString& c : columns)
            header << csvField(c);
        return writeLine(header.join(QLatin1Char(',')));
    }

    bool row(const std::vector<Cell>& cells) override {
        if (m_files.empty() || !m_error.isEmpty())
            return false;
        // Straight into the UTF-8 buffer: a large export is millions of cells.
        for (size_t i = 0; i < cells.size(); ++i) {
            // The comma depends on the position and not on the content, so an empty cell still
            // holds its column: 1, empty, 3 gives "1,,3".
            if (i)
                m_buffer += ',';
            const Cell& c = cells[i];
            switch (c.kind) {
            case Cell::Empty:
                break;
            case Cell::Integer: {
                // A 64-bit integer needs at most 20 characters with its sign, so the conversion
                // cannot run out of room. It writes no closing zero, hence the length taken from
                // the pointers.
                char digits[24];
                const auto end = std::to_chars(digits, digits + sizeof digits, qint64(c.number)).ptr;
                m_buffer.append(digits, end - digits);
                break;
            }
            case Cell::Text:
            case Cell::Utf8Text: {
                // Bytes that are already UTF-8 are used without a detour through QString.
                const QByteArray utf8 = c.kind == Cell::Text ? c.text.toUtf8() : c.utf8;
                // the characters of a formula's start are ASCII: the first byte tells
                const char first = utf8.isEmpty() ? '\0' : utf8.front();
                // The same six characters as in looksLikeFormula; a change to one list belongs in
                // the other, or the two text paths would disagree.
                const bool formula = first == '=' || first == '+' || first == '-' || first == '@' ||
                                     first == '\t' || first == '\r';
                bool quote = false;
                // Bytes of a multi-byte UTF-8 character are 0x80 or above, so comparing single
                // bytes with ASCII signs cannot hit the middle of a letter.
                for (char ch : utf8)
                    if (ch == ',' || ch == '"' || ch == '\n' || ch == '\r') {
                        quote = true;
                        break;
                    }
                if (!quote) {
                    if (formula)
                        m_buffer += '\'';
                    m_buffer += utf8;
                    break;
                }
                m_buffer += '"';
                // The apostrophe goes inside the quotes, as part of the value: =A1,B1 is written
                // as "'=A1,B1".
                if (formula)
                    m_buffer += '\'';
                for (char ch : utf8) {
                    if (ch == '"')
                        m_buffer += '"';
                    m_buffer += ch;
                }
                m_buffer += '"';
                break;
            }
            default:
                m_buffer += csvField(csvText(c)).toUtf8();
            }
        }
        m_buffer += "\r\n";
        // The buffer goes to disk once it reaches 1 MiB. The test comes after a whole row, so the
        // buffer may grow past that by the length of one row.
        return m_buffer.size() < (1 << 20) || flush();
    }

    bool finish() override {
        if (!m_error.isEmpty() || !flush())
            return false;
        // Every file is complete before any replaces its old copy.
        for (auto& f : m_files)
            if (!f->commit()) {
                m_error = f->fileName() + QStringLiteral(": ") + f->errorString();
                return false;
            }
        return true;
    }

  private:
    bool writeLine(const QString& line) {
        m_buffer += line.toUtf8();
        m_buffer += "\r\n";
        return m_buffer.size() < (1 << 20) || flush();
    }
    bool flush() {
        // Having nothing to write counts as success; the first begin relies on this, as no file
        // exists yet.
        if (m_files.empty() || m_buffer.isEmpty())
            return true;
        QSaveFile& f = *m_files.back();
        // A short write counts as a failure too. The message it leaves in m_error makes later
        // calls to begin, row and finish refuse.
        if (f.write(m_buffer) != m_buffer.size()) {
            m_error = f.fileName() + QStringLiteral(": ") + f.errorString();
            return false;
        }
        m_buffer.clear();
        return true;
    }

    QString m_folder;
    std::vector<std::unique_ptr<QSaveFile>> m_files;
    QByteArray m_buffer;
};

// libxlsxwriter zips the workbook with the system's minizip, whose functions QuaZip (the test packages)
// exports under the same names: linked together, minizip's zipOpen lands in QuaZip's zipOpen3 and the program
// crashes. The library is therefore loaded at run time with its own symbols first (RTLD_DEEPBIND), so that it
// and its minizip keep to themselves.
struct Lxw {
    // The types are taken from the library's header, so a pointer cannot drift from its
    // declaration. Inside decltype the functions are only named, not used, and the program needs
    // no link to them.
    decltype(&::workbook_new_opt) workbook_new_opt = nullptr;
    decltype(&::workbook_add_format) workbook_add_format = nullptr;
    decltype(&::format_set_bold) format_set_bold = nullptr;
    decltype(&::format_set_num_format) format_set_num_format = nullptr;
    decltype(&::workbook_add_worksheet) workbook_add_worksheet = nullptr;
    decltype(&::worksheet_write_string) worksheet_write_string = nullptr;
    decltype(&::worksheet_write_number) worksheet_write_number = nullptr;
    decltype(&::worksheet_write_datetime) worksheet_write_datetime = nullptr;
    decltype(&::worksheet_freeze_panes) worksheet_freeze_panes = nullptr;
    decltype(&::worksheet_set_column) worksheet_set_column = nullptr;
    decltype(&::worksheet_autofilter) worksheet_autofilter = nullptr;
    decltype(&::workbook_close) workbook_close = nullptr;
    decltype(&::lxw_strerror) lxw_strerror = nullptr;
    QString error;
};

// The static is filled on the first call, and a failed load is remembered like a good one. The
// handle is not closed, so the pointers hold for the life of the process.
const Lxw& lxw() {
    static const Lxw lib = [] {
        Lxw l;
        void* h = dlopen(EXAMICA_XLSXWRITER_SONAME, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (!h) {
            l.error = QString::fromLocal8Bit(dlerror());
            return l;
        }
        bool all = true;
        // The parameter is a reference to the member, so its type must lose the reference before
        // it can be the target of the cast. One missing name turns the flag false for good.
        auto get = [&](auto& f, const char* name) {
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(h, name));
            all = all && f;
        };
        get(l.workbook_new_opt, "workbook_new_opt");
        get(l.workbook_add_format, "workbook_add_format");
        get(l.format_set_bold, "format_set_bold");
        get(l.format_set_num_format, "format_set_num_format");
        get(l.workbook_add_worksheet, "workbook_add_worksheet");
        get(l.worksheet_write_string, "worksheet_write_string");
        get(l.worksheet_write_number, "worksheet_write_number");
        get(l.worksheet_write_datetime, "worksheet_write_datetime");
        get(l.worksheet_freeze_panes, "worksheet_freeze_panes");
        get(l.worksheet_set_column, "worksheet_set_column");
        get(l.worksheet_autofilter, "worksheet_autofilter");
        get(l.workbook_close, "workbook_close");
        get(l.lxw_strerror, "lxw_strerror");
        if (!all) {
            // Clears the pointers that were found, so a caller needs to test just one of them to
            // know whether the library is usable.
            l = Lxw();
            l.error = QStringLiteral(EXAMICA_XLSXWRITER_SONAME ": a function is missing");
        }
        return l;
    }();
    return lib;
}

// The longest text a cell holds.
constexpr int kMaxCellText = 32767;
// Counted in characters. A 300-character answer would ask for a width of 302 and gets 80.
constexpr double kMaxColumnWidth = 80;

// m_book is set from a successful constructor until finish, and m_sheet from openSheet until
// closeSheet; the methods test these two to know what they may do. A constructor that fails leaves
// m_book null and the reason in m_error, so begin then returns false.
class XlsxSink : public TableSink {
  public:
    explicit XlsxSink(const QString& file) : m_target(file), L(lxw()) {
        if (!L.workbook_new_opt) {
            m_error = file + QStringLiteral(": ") + L.error;
            return;
        }
        // The temporary file lies in the target's own folder because a rename replaces a file in
        // one step only within one file system. QTemporaryFile serves to claim a unique name; the
        // library then opens that name itself, so automatic removal has to be off.
        QTemporaryFile temp(QFileInfo(file).absolutePath() + QStringLiteral("/.") +
                            QFileInfo(file).fileName() + QStringLiteral(".XXXXXX"));
        temp.setAutoRemove(false);
        if (!temp.open()) {
            m_error = file + QStringLiteral(": ") + temp.errorString();
            return;
        }
        m_temp = temp.fileName();
        temp.close();
        m_tempName = QFile::encodeName(m_temp);
        lxw_workbook_options options = {};
        // In this mode a finished row cannot be revisited, so rows must be written in rising
        // order, as m_row does.
        options.constant_memory = LXW_TRUE; // rows go to disk as they are written
        options.use_zip64 = LXW_TRUE;
        m_book = L.workbook_new_opt(m_tempName.constData(), &options);
        if (!m_book) {
            m_error = file + QStringLiteral(": cannot be written");
            return;
        }
        m_bold = L.workbook_add_format(m_book);
        L.format_set_bold(m_bold);
        m_date = L.workbook_add_format(m_book);
        L.format_set_num_format(m_date, "yyyy-mm-dd hh:mm:ss");
    }

    ~XlsxSink() override {
        // Closing is the way to free the workbook, even though it also writes a file that is
        // removed at once. The other branch covers a temporary file whose workbook could not be
        // created.
        if (m_book) { // never finished: drop what was written
            L.workbook_close(m_book);
            QFile::remove(m_temp);
        } else if (!m_done && !m_temp.isEmpty()) {
            QFile::remove(m_temp);
        }
    }

    bool begin(const QString& name, const QStringList& columns) override {
        if (!m_book)
            return false;
        // Ends the previous table's sheet; on the first call there is none and nothing happens.
        // Name and columns are kept because openSheet needs them again for continuation sheets.
        closeSheet();
        m_name = name;
        m_columns = columns;
        m_part = 1;
        return openSheet();
    }

    bool row(const std::vector<Cell>& cells) override {
        if (!m_book || !m_sheet)
            return false;
        // m_row counts the header, so a sheet takes 1048575 data rows. The next one opens "NAME 2"
        // and lands below a repeated header.
        if (m_row >= kSheetRows) {
            closeSheet();
            ++m_part;
            if (!openSheet())
                return false;
        }
        for (size_t i = 0; i < cells.size(); ++i)
            if (!write(lxw_col_t(i), cells[i]))
                return false;
        ++m_row;
        return true;
    }

    bool finish() override {
        if (!m_book)
            return false;
        closeSheet();
        const lxw_error e = L.workbook_close(m_book);
        // The library frees the workbook even when closing fails, so the pointer is cleared before
        // the result is looked at; otherwise the destructor would close it a second time.
        m_book = nullptr;
        if (e != LXW_NO_ERROR) {
            m_error = m_target + QStringLiteral(": ") + QString::fromUtf8(L.lxw_strerror(e));
            QFile::remove(m_temp);
            return false;
        }
        // The C function replaces an existing target, where QFile::rename would refuse.
        if (std::rename(m_tempName.constData(), QFile::encodeName(m_target).constData()) != 0) {
            m_error = m_target + QStringLiteral(": cannot be replaced");
            QFile::remove(m_temp);
            return false;
        }
        // QTemporaryFile creates its file for the owner alone, and the rename carries that mode
        // along; here the others get read access.
        QFile::setPermissions(m_target,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        m_done = true;
        return true;
    }

  private:
    bool openSheet() {
        const QString name = m_part == 1 ? m_name : m_name + QLatin1Char(' ') + QString::number(m_part);
        m_sheet = L.workbook_add_worksheet(m_book, name.toUtf8().constData());
        if (!m_sheet) {
            m_error = name + QStringLiteral(": no sheet");
            return false;
        }
        // Widths start afresh with each sheet, one slot per header column.
        m_widths.assign(size_t(m_columns.size()), 0);
        m_row = 0;
        for (int c = 0; c < m_columns.size(); ++c)
            if (!write(lxw_col_t(c), Cell::of(m_columns[c]), m_bold))
                return false;
        ++m_row;
        L.worksheet_freeze_panes(m_sheet, 1, 0);
        return true;
    }

    void closeSheet() {
        if (!m_sheet)
            return;
        // The widths are known only after the last row. Two characters are added to the longest
        // text: 10 gives 12.
        for (size_t c = 0; c < m_widths.size(); ++c)
            L.worksheet_set_column(m_sheet, lxw_col_t(c), lxw_col_t(c),
                                   std::min(kMaxColumnWidth, m_widths[c] + 2), nullptr);
        // m_row is the next free row, so the last used one is m_row - 1: a header and three rows
        // leave 4, and the filter ends at row 3. The lower bound of 0 covers a sheet whose header
        // could not be written.
        if (!m_widths.empty())
            L.worksheet_autofilter(m_sheet, 0, 0, lxw_row_t(std::max(0, m_row - 1)),
                                   lxw_col_t(m_widths.size() - 1));
        m_sheet = nullptr;
    }

    bool write(lxw_col_t c, const Cell& cell, lxw_format* format = nullptr) {
        if (cell.kind == Cell::Utf8Text)
            return write(c, Cell::of(QString::fromUtf8(cell.utf8)), format);
        lxw_error e = LXW_NO_ERROR;
        double width = 0;
        switch (cell.kind) {
        case Cell::Empty:
        case Cell::Utf8Text: // written as text above
            break;
        case Cell::Text: {
            // Always a string cell: a spreadsheet never runs it as a formula. XML cannot hold most control
            // characters, and a cell holds at most 32767 characters.
            QString t = cell.text.left(kMaxCellText);
            // Characters are replaced one for one, so the text keeps its length.
            for (QChar& ch : t)
                if (ch.unicode() < 0x20 && ch != QLatin1Char('\t') && ch != QLatin1Char('\n'))
                    ch = QLatin1Char('?');
            e = L.worksheet_write_string(m_sheet, lxw_row_t(m_row), c, t.toUtf8().constData(), format);
            width = t.size();
            break;
        }
        case Cell::Integer:
        case Cell::Number:
            e = L.worksheet_write_number(m_sheet, lxw_row_t(m_row), c, cell.number, format);
            width = csvText(cell).size();
            break;
        case Cell::Time: {
            // A local time keeps its offset, as text that reads as the CSV file's: a date cell has no offset,
            // and two machines' times would no longer compare. The UTC column is the one that sorts.
            const QByteArray iso = isoTime(cell.time).toUtf8();
            e = L.worksheet_write_string(m_sheet, lxw_row_t(m_row), c, iso.constData(), format);
            width = iso.size();
            break;
        }
        case Cell::UtcTime: {
            const QDate d = cell.time.date();
            const QTime t = cell.time.time();
            lxw_datetime dt = {d.year(), d.month(), d.day(), t.hour(), t.minute(), double(t.second())};
            // Uses the date format whatever the caller passed, since without one the cell would
            // show a bare serial number. The width of 19 is the length of "yyyy-mm-dd hh:mm:ss".
            e = L.worksheet_write_datetime(m_sheet, lxw_row_t(m_row), c, &dt, m_date);
            width = 19;
            break;
        }
        }
        if (e != LXW_NO_ERROR) {
            m_error = m_target + QStringLiteral(": ") + QString::fromUtf8(L.lxw_strerror(e));
            return false;
        }
        // A cell beyond the header's columns is written but has no slot to measure into. Bold
        // letters run wider, so a 10-character heading counts as 11.
        if (c < m_widths.size())
            m_widths[c] = std::max(m_widths[c], width * (format == m_bold ? 1.1 : 1.0));
        return true;
    }

    QString m_target, m_temp;
    const Lxw& L;
    QByteArray m_tempName;
    lxw_workbook* m_book = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    lxw_format* m_bold = nullptr;
    lxw_format* m_date = nullptr;
    QString m_name;
    QStringList m_columns;
    std::vector<double> m_widths;
    // m_row is the zero-based row to be written next; m_part counts the current table's sheets
    // from 1.
    int m_row = 0, m_part = 1;
    bool m_done = false;
};

} // namespace

std::unique_ptr<TableSink> csvSink(const QString& folder) {
    return std::make_unique<CsvSink>(folder);
}

// Returns a sink even when the library or the temporary file failed; the caller learns of it from
// begin and errorString.
std::unique_ptr<TableSink> xlsxSink(const QString& file) {
    return std::make_unique<XlsxSink>(file);
}

} // namespace examica::journal
