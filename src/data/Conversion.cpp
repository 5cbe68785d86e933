#include "data/Conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "base/FileWriter.h"
#include "base/ProgramFolder.h"
#include "base/TextSearch.h"
#include "data/OdbcTarget.h"

namespace quarvel {

namespace {

// The placeholders of the seven fields, in the order of their replacement
// and of the record.
constexpr const char* kFieldPlaceholders[] = {
    "!title!", "!description!", "!keywords!", "!url!", "!lastmodified!", "!filesize!", "!email!"};
constexpr const char* kAutoNumber = "!autonumber!";
constexpr int kDescriptionField = 1;
constexpr int kUrlField = 3;
constexpr int kFieldCount = 7;

std::int32_t ReadNumber(const IniFile& ini, std::string_view section, std::string_view key) {
  return IniToInt(ini.ReadString(section, key)).value_or(0);
}

// Reads a whole regular file; nullopt when it cannot be read. Opened without
// blocking, so a FIFO in its place does not hang the dialog.
std::optional<std::string> ReadWhole(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return bytes;
}

std::filesystem::path CurrentDirectory() {
  std::error_code ec;
  std::filesystem::path here = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : here;
}

// An output name of databases.ini: folders separated by "\" or "/",
// relative to the current directory.
std::filesystem::path OutputPath(const std::string& name, const char* key) {
  if (name.empty()) {
    throw std::runtime_error(std::string("The target names no ") + key + " in databases.ini.");
  }
  return ResolvePath(name, CurrentDirectory());
}

std::vector<std::string> SplitItems(const std::string& format) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = format.find(',', start);
    items.push_back(format.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

std::string CutDescription(const ConvertTarget& target, std::string value) {
  if (target.DescLength >= 1 && value.size() > static_cast<size_t>(target.DescLength)) {
    value.resize(static_cast<size_t>(target.DescLength));
  }
  return value;
}

// The seven fields of the current record.
void ReadRecord(Table& pages, std::vector<std::string>& fields) {
  fields.resize(kFieldCount);
  for (int i = 0; i < kFieldCount; ++i) fields[static_cast<size_t>(i)] = pages.FieldAsText(i);
}

// `out` := `text` with every `from` replaced by `to` in one left-to-right
// pass (text::ReplaceAll into a buffer that is reused from line to line).
void ReplaceInto(std::string& out, std::string_view text, std::string_view from,
                 std::string_view to) {
  out.clear();
  size_t at = 0;
  for (;;) {
    const size_t hit = text.find(from, at);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(at, hit - at));
    out.append(to);
    at = hit + from.size();
  }
  out.append(text.substr(at));
}

struct LineBuffers {
  std::string line, next, value;
};

void BuildTextLineInto(const ConvertTarget& target, const std::vector<std::string_view>& fields,
                       std::int64_t number, LineBuffers& b) {
  b.line = target.Format;
  if (number >= 1) {
    ReplaceInto(b.next, b.line, kAutoNumber, std::to_string(number));
    b.line.swap(b.next);
  }
  for (int i = 0; i < kFieldCount; ++i) {
    const char* placeholder = kFieldPlaceholders[i];
    if (b.line.find(placeholder) == std::string::npos) continue;
    std::string_view value = fields[static_cast<size_t>(i)];
    if (i == kDescriptionField && target.DescLength >= 1) {
      value = value.substr(0, static_cast<size_t>(target.DescLength));
    }
    if (i != kUrlField && !target.Separator.empty() &&
        value.find(target.Separator) != std::string_view::npos) {
      ReplaceInto(b.value, value, target.Separator, " ");
      value = b.value;
    }
    ReplaceInto(b.next, b.line, placeholder, value);
    b.line.swap(b.next);
  }
}

// The buttons back, whatever ends the conversion: a window without
// title-bar buttons whose Close stayed disabled would hold the user for good.
// Start takes them away; End, or the destructor, gives them back once.
class RunningGuard {
 public:
  explicit RunningGuard(ConvertView& view) : view_(view) {}
  ~RunningGuard() { End(); }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;

  void Start() {
    view_.SetRunning(true);
    running_ = true;
  }
  void End() {
    if (!running_) return;
    running_ = false;
    view_.SetRunning(false);
  }

 private:
  ConvertView& view_;
  bool running_ = false;
};

// Text mode's output: whole lines gathered and appended to FILENAME in
// pieces of whole lines (through the file writer, which cuts a piece that
// fails part way), so that the file never ends in part of a line. The number
// of the last line written goes into AUTO-NUMBER-FILE after its line, so the
// number file never names a line that is not in the output.
class TextOutput {
 public:
  TextOutput(std::filesystem::path file, std::optional<std::filesystem::path> numberFile)
      : file_(std::move(file)) {
    // Both files are tried before the first record, so a file that cannot
    // be written ends the conversion before anything is written.
    AppendToFile(file_, {});
    if (numberFile) number_ = std::make_unique<InPlaceFile>(*numberFile);
  }
  void Add(const std::string& line, std::int64_t number) {
    pending_ += line;
    pending_ += "\r\n";
    lastNumber_ = number;
    if (pending_.size() >= kPiece) Flush();
  }
  void Flush() {
    if (!pending_.empty()) {
      AppendToFile(file_, pending_);
      pending_.clear();
    }
    if (number_ && lastNumber_ > 0 && lastNumber_ != writtenNumber_) {
      number_->Write(std::to_string(lastNumber_));
      writtenNumber_ = lastNumber_;
    }
  }
  // The first number goes into AUTO-NUMBER-FILE at once: writing it is the
  // test that the file can be written.
  void WriteFirstNumber(std::int64_t number) {
    if (!number_) return;
    number_->Write(std::to_string(number));
    writtenNumber_ = number;
  }

 private:
  static constexpr size_t kPiece = size_t{256} * 1024;
  std::filesystem::path file_;
  std::unique_ptr<InPlaceFile> number_;
  std::string pending_;
  std::int64_t lastNumber_ = 0;
  std::int64_t writtenNumber_ = 0;
};

}  // namespace

ConvertTarget ReadConvertTarget(const IniFile& ini, std::string_view section) {
  ConvertTarget target;
  target.Odbc = ReadNumber(ini, section, "ODBC");
  target.Format = ini.ReadString(section, "FORMAT");
  target.FileName = ini.ReadString(section, "FILENAME");
  target.Separator = ini.ReadString(section, "SEPARATOR");
  target.DescLength = ReadNumber(ini, section, "DESC-LENGTH");
  target.StartingAutoNumber = ReadNumber(ini, section, "STARTING-AUTO-NUMBER");
  target.AutoNumberFile = ini.ReadString(section, "AUTO-NUMBER-FILE");
  target.Alias = ini.ReadString(section, "ALIAS");
  target.Table = ini.ReadString(section, "TABLE");
  target.Login = ini.ReadString(section, "LOGIN");
  target.Password = ini.ReadString(section, "PASSWORD");
  target.RefusedFile = ini.ReadString(section, "REFUSED-FILE");
  return target;
}

std::vector<std::string> ScanTargetNames(std::string_view text) {
  std::vector<std::string> names;
  size_t from = 0;
  for (;;) {
    const size_t open = text.find('[', from);
    if (open == std::string_view::npos) break;
    const size_t close = text.find(']', open + 1);
    if (close != std::string_view::npos) {
      names.emplace_back(text.substr(open + 1, close - open - 1));
    }
    from = open + 1;
  }
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return text::LessNoCase(a, b);
  });
  return names;
}

std::optional<std::vector<std::string>> ReadTargetNames(
    const std::filesystem::path& programFolder) {
  std::optional<std::string> bytes;
  try {
    bytes = ReadWhole(ResolveInFolder(programFolder, "Databases.ini"));
  } catch (const AmbiguousNameError&) {
    return std::nullopt;
  }
  if (!bytes) return std::nullopt;
  return ScanTargetNames(*bytes);
}

std::vector<std::string> LoadTargetList(const std::filesystem::path& programFolder,
                                        Prompter& prompter) {
  std::optional<std::vector<std::string>> names = ReadTargetNames(programFolder);
  if (!names) {
    prompter.ShowMessage(kDatabasesIniLoadError, MessageIcon::Information);
    return {};
  }
  return std::move(*names);
}

std::string BuildTextLine(const ConvertTarget& target, const std::vector<std::string>& fields,
                          std::int64_t number) {
  LineBuffers buffers;
  const std::vector<std::string_view> views(fields.begin(), fields.end());
  BuildTextLineInto(target, views, number, buffers);
  return buffers.line;
}

std::string ConvertSummary(const ConvertOutcome& outcome) {
  std::string text = std::to_string(outcome.written) + " converted, " +
                     std::to_string(outcome.refused) + " refused";
  if (outcome.refused > 0 && !outcome.refusedFile.empty()) {
    text += "; the refused records and the reasons are in " + outcome.refusedFile.string();
  }
  return text + ".";
}

Converter::Converter(Table& pages, ConvertPorts ports, std::filesystem::path programFolder,
                     ConvertOptions options)
    : pages_(pages), ports_(ports), programFolder_(std::move(programFolder)), options_(options) {}

void Converter::EndOfRecord() {
  ports_.pump.Pump();
}

void Converter::ShowProgress(std::int64_t done, std::int64_t count) {
  const std::int64_t percent = count > 0 ? std::min<std::int64_t>(100, done * 100 / count) : 100;
  if (percent == shownPercent_) return;
  shownPercent_ = static_cast<int>(percent);
  ports_.view.SetProgress(shownPercent_);
}

ConvertOutcome Converter::Convert(std::string_view targetName) {
  ConvertOutcome outcome;
  ConvertTarget target;
  // Outside the try: after a failure the error box comes first, then the
  // buttons.
  RunningGuard running(ports_.view);
  try {
    {
      std::filesystem::path file;
      try {
        file = ResolveInFolder(programFolder_, kDatabasesIniName);
      } catch (const AmbiguousNameError&) {
        // Read as if missing: every key is empty.
      }
      target = ReadConvertTarget(IniFile::Read(file), targetName);
    }
    running.Start();
    shownPercent_ = -1;
    ShowProgress(0, 1);
    OpenTables tables;
    tables.Open(pages_);
    pages_.First();
    convertAbort_ = false;
    if (target.Odbc == 0) {
      ConvertText(target, outcome);
      ShowProgress(0, 1);
    } else if (target.Odbc == 1) {
      ConvertTable(target, outcome);
    } else {
      // Neither mode: the table was opened and nothing more happens; the
      // buttons come back so the dialog stays usable.
      outcome.end = ConvertOutcome::End::NoMode;
    }
  } catch (const std::exception& e) {
    outcome.end = ConvertOutcome::End::Failed;
    if (outcome.error.empty()) outcome.error = e.what();
  }
  // The password is the user's own: whatever a driver or this code says
  // about the target, it never shows it.
  outcome.error = WithoutSecret(std::move(outcome.error), target.Password);
  outcome.detail = WithoutSecret(std::move(outcome.detail), target.Password);
  if (outcome.end == ConvertOutcome::End::Failed) {
    ports_.prompter.ShowMessage(outcome.error, MessageIcon::Error);
  } else if (outcome.refused > 0) {
    ports_.prompter.ShowMessage(ConvertSummary(outcome), MessageIcon::Information);
  }
  running.End();
  return outcome;
}

void Converter::ConvertText(const ConvertTarget& target, ConvertOutcome& outcome) {
  if (pages_.Eof()) return;  // an empty table leaves FILENAME untouched
  const std::int64_t count = pages_.RecordCount();
  std::int64_t number = target.StartingAutoNumber;
  const bool numbering = number >= 1;
  std::optional<std::filesystem::path> numberFile;
  if (numbering && !target.AutoNumberFile.empty()) {
    numberFile = OutputPath(target.AutoNumberFile, "AUTO-NUMBER-FILE");
  }
  TextOutput output(OutputPath(target.FileName, "FILENAME"), numberFile);
  if (numbering) output.WriteFirstNumber(number);
  LineBuffers buffers;
  // The table is read in runs of recordsPerPump records, each run one read
  // transaction of the engine (no lock that another instance would wait
  // for); the window's messages (Abort among them) run between runs.
  std::optional<std::string> after;
  try {
    do {
      after = pages_.Scan(after, options_.recordsPerPump,
                          [&](const std::vector<std::string_view>& fields) {
                            BuildTextLineInto(target, fields, numbering ? number : 0, buffers);
                            output.Add(buffers.line, numbering ? number : 0);
                            if (numbering) ++number;
                            ++outcome.written;
                          });
      ShowProgress(outcome.written, count);
      EndOfRecord();
    } while (after && !convertAbort_);
  } catch (...) {
    // What was gathered before the failure is written, in whole lines.
    try {
      output.Flush();
    } catch (...) {
    }
    throw;
  }
  output.Flush();
  if (convertAbort_ && after) outcome.end = ConvertOutcome::End::Aborted;
}

void Converter::ConvertTable(const ConvertTarget& target, ConvertOutcome& outcome) {
  const std::vector<std::string> items = SplitItems(target.Format);
  std::unique_ptr<OdbcTarget> odbc;
  try {
    odbc = std::make_unique<OdbcTarget>(target.Alias, target.Login, target.Password, target.Table);
  } catch (const OdbcError& e) {
    outcome.error = kAliasTableError;
    outcome.detail = e.what();
    throw;
  }
  const std::vector<std::string>& names = odbc->FieldNames();
  if (items.size() > names.size()) {
    throw std::runtime_error("FORMAT has " + std::to_string(items.size()) +
                             " items, but the table " + target.Table + " has only " +
                             std::to_string(names.size()) + " fields.");
  }
  // Item i fills field i: a placeholder from the record, "!autonumber!"
  // left to the target, anything else as a constant text.
  struct Fill {
    int field;
    int recordField;       // -1: the constant
    std::string constant;  // the item's text as it stands
  };
  std::vector<Fill> fills;
  std::vector<int> fields;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == kAutoNumber) continue;
    Fill fill{static_cast<int>(i), -1, items[i]};
    for (int f = 0; f < kFieldCount; ++f) {
      if (items[i] == kFieldPlaceholders[f]) fill.recordField = f;
    }
    fills.push_back(fill);
    fields.push_back(fill.field);
  }
  try {
    odbc->PrepareInsert(fields);
  } catch (const OdbcError& e) {
    outcome.error = kAliasTableError;
    outcome.detail = e.what();
    throw;
  }
  // A constant goes into every record: one that its field cannot take would
  // have the target refuse them all.
  for (const Fill& fill : fills) {
    if (fill.recordField >= 0) continue;
    if (std::optional<std::string> why = odbc->Refuses(fill.field, fill.constant)) {
      outcome.detail = *why;
      throw std::runtime_error(
          "The constant \"" + fill.constant + "\" of FORMAT cannot go into the field \"" +
          names[static_cast<size_t>(fill.field)] + "\" of " + target.Table + ": " + *why);
    }
  }
  const std::filesystem::path refusedFile = target.RefusedFile.empty()
                                                ? programFolder_ / kRefusedFileName
                                                : OutputPath(target.RefusedFile, "REFUSED-FILE");
  const std::int64_t count = pages_.RecordCount();
  std::int64_t done = 0;
  std::vector<std::string> record, values(fills.size());
  // Each record waits on the target database, so the reads go record by
  // record with the cursor, the window's messages after each.
  try {
    while (!pages_.Eof() && !convertAbort_) {
      ReadRecord(pages_, record);
      for (size_t i = 0; i < fills.size(); ++i) {
        const Fill& fill = fills[i];
        if (fill.recordField < 0) {
          values[i] = fill.constant;
        } else if (fill.recordField == kDescriptionField) {
          values[i] = CutDescription(target, record[kDescriptionField]);
        } else {
          values[i] = record[static_cast<size_t>(fill.recordField)];
        }
      }
      if (odbc->Insert(values)) {
        ++outcome.written;
      } else {
        const std::string line = record[kUrlField] + "\t" + odbc->LastRefusal() + "\n";
        if (outcome.refused == 0) {
          CreateFile(refusedFile, line);
        } else {
          AppendToFile(refusedFile, line);
        }
        outcome.refusedFile = refusedFile;
        ++outcome.refused;
      }
      ++done;
      pages_.Next();
      ShowProgress(done, count);
      EndOfRecord();
    }
  } catch (...) {
    // The rows the target took before the failure are kept where the
    // target can still commit them.
    try {
      odbc->Commit();
    } catch (...) {
    }
    throw;
  }
  odbc->Commit();
  if (convertAbort_ && !pages_.Eof()) outcome.end = ConvertOutcome::End::Aborted;
}

}  // namespace quarvel
