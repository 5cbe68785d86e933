#pragma once

// The text forms every export of records writes: CSV by RFC 4180 (a header
// row, a field quoted when it holds a separator, a quote, CR or LF, rows
// ended by CR LF) and JSON Lines (one object a record). Stored bytes are
// written as UTF-8: text that is UTF-8 already as it is, any other as
// Latin-1, as the windows show it.

#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

enum class RecordFormat { Text, Csv, JsonLines };

// "csv", "jsonl" or "text" (as the command lines spell them); false for any
// other word.
bool ParseRecordFormat(std::string_view word, RecordFormat& format);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view text);

// `text` as UTF-8: itself when it is UTF-8 already, else its bytes read as
// Latin-1.
std::string AsUtf8(std::string_view text);

// One CSV row of `fields` (each made UTF-8), ended by CR LF, appended to `out`.
void AppendCsvRow(std::string& out, const std::vector<std::string_view>& fields);

// `text` (made UTF-8) as a JSON string with its quotes, appended to `out`.
void AppendJsonString(std::string& out, std::string_view text);

// One JSON Lines record, {"name": "value", ...} in the order given, ended by
// LF, appended to `out`. `names` and `values` have the same length.
void AppendJsonLine(std::string& out, const std::vector<std::string_view>& names,
                    const std::vector<std::string_view>& values);

}  // namespace quarvel
