#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace examica::journal {

// A cell of an exported table. Text is what people typed or what a package holds; numbers and times are the
// journal's own and are written as such.
struct Cell {
    enum Kind { Empty, Text, Integer, Number, Time, UtcTime, Utf8Text };
    Kind kind = Empty;
    QString text;
    double number = 0;
    QDateTime time;
    QByteArray utf8; // Utf8Text: text as the journal holds it, read as it is written (the export's answers)

    static Cell empty() { return {}; }
    static Cell of(const QString& t) { return {Text, t, 0, {}, {}}; }
    static Cell of(qint64 n) { return {Integer, {}, double(n), {}, {}}; }
    static Cell of(int n) { return {Integer, {}, double(n), {}, {}}; }
    // Text in UTF-8; the bytes must live as long as the cell is used.
    static Cell utf8Text(const QByteArray& bytes) { return {Utf8Text, {}, 0, {}, bytes}; }
    // A figure rounded to four decimals; NaN gives an empty cell.
    static Cell figure(double v);
    // An invalid time gives an empty cell. A time keeps its offset from UTC.
    static Cell of(const QDateTime& t);
    // The same moment in UTC: the column that sorts times of machines with different offsets.
    static Cell utc(const QDateTime& t);
};

// How a cell reads in CSV: numbers with "." and no trailing zeros, times in ISO 8601 with their offset, text
// that a spreadsheet would take for a formula (it begins with "=", "+", "-", "@", a tab or a carriage
// return) behind an apostrophe.
QString csvText(const Cell& cell);
// One CSV field as RFC 4180 quotes it.
QString csvField(const QString& text);

// Where exported tables go: a CSV file per table, or a sheet per table in one workbook.
class TableSink {
  public:
    virtual ~TableSink() = default;
    // Starts a table; name is the sheet's name and the CSV file's base name.
    virtual bool begin(const QString& name, const QStringList& columns) = 0;
    virtual bool row(const std::vector<Cell>& cells) = 0;
    // Writes everything out; on failure nothing that was there before is replaced.
    virtual bool finish() = 0;
    const QString& errorString() const { return m_error; }

  protected:
    QString m_error;
};

// CSV files NAME.csv in a folder: UTF-8 with a byte-order mark, comma-separated, CRLF line ends.
// Each file is written through a temporary file and replaces the old one only when complete.
std::unique_ptr<TableSink> csvSink(const QString& folder);

// One XLSX workbook: a sheet per table with a bold header row, frozen below it, and column widths that fit
// the longest cell. Text is always a text cell; a time in UTC is a date cell, any other time keeps its offset
// as the ISO 8601 text the CSV file has. A table longer than a sheet's rows goes on in "NAME 2", "NAME 3" and
// so on. Written to a temporary file beside the target and renamed over it when complete.
std::unique_ptr<TableSink> xlsxSink(const QString& file);

// The rows a sheet holds, header included.
inline constexpr int kSheetRows = 1048576;

} // namespace examica::journal
