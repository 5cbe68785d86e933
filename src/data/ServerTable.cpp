// One table of a server store (ServerTables.h): its statements, prepared
// once per connection, and the reads and writes of the RecordTable interface.

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/SchemaNames.h"
#include "data/ServerTables.h"
#include "data/ServerTablesInternal.h"

namespace quarvel {

namespace {

using schema::CountTable;
using schema::FieldList;
using schema::KeyName;
using schema::Quoted;
using server::ExecOrFail;
using server::kByteaArrayOid;
using server::kByteaOid;
using server::kInt8Oid;
using server::Result;
using server::Succeeded;

// How long emptying a table waits for the lock that others' reads and
// writes hold, before it fails with the server's words.
constexpr const char* kEmptyLockTimeout = "SET LOCAL lock_timeout = '5s'";

}  // namespace

// ---------------------------------------------------------------------------
// One table

class ServerTable : public RecordTable {
 public:
  ServerTable(ServerStore& store, const TableSchema& schema) : store_(store), schema_(schema) {
    const std::string table = Quoted(schema.table);
    const std::string fields = FieldList(schema);
    const std::string key = KeyName(schema);
    std::string placeholders;
    for (size_t i = 0; i < schema.fields.size(); ++i) {
      placeholders += (i ? ", $" : "$") + std::to_string(i + 1);
    }
    const std::string count = Quoted(CountTable(schema));
    sql_[kCount] = "SELECT coalesce(sum(n), 0)::bigint, count(*) FROM " + count;
    // Committed changes folded into one row; rows of work still open are
    // not seen and stay, and a fold running at the same time waits for this
    // one and then finds its rows gone, so none is counted twice.
    sql_[kFold] = "WITH gone AS (DELETE FROM " + count + " RETURNING n) INSERT INTO " + count +
                  " (n) SELECT s FROM (SELECT sum(n) AS s FROM gone) AS t WHERE s <> 0";
    sql_[kFirst] = "SELECT " + fields + " FROM " + table + " ORDER BY " + key + " LIMIT 1";
    // SKIP LOCKED: a record that another robot is taking right now is
    // passed over instead of waited for.
    sql_[kTake] = "DELETE FROM " + table + " WHERE " + key + " = (SELECT " + key + " FROM " +
                  table + " ORDER BY " + key + " LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING " +
                  fields;
    sql_[kFind] = "SELECT " + fields + " FROM " + table + " WHERE " + key + " = $1";
    sql_[kAppend] = "INSERT INTO " + table + " (" + fields + ") VALUES (" + placeholders +
                    ") ON CONFLICT (" + key + ") DO NOTHING";
    sql_[kDelete] = "DELETE FROM " + table + " WHERE " + key + " = $1";
  }

  using RecordTable::Scan;
  const TableSchema& Schema() const override { return schema_; }

  std::int64_t Count() override {
    const Result result = Run(kCount, {}, false, "counting");
    const std::int64_t count = std::stoll(PQgetvalue(result.get(), 0, 0));
    // Outside work, so that the fold's row locks are let go at once.
    if (std::stoll(PQgetvalue(result.get(), 0, 1)) > kFoldRows && !store_.InWork()) {
      Run(kFold, {}, false, "counting");
    }
    return count;
  }

  std::optional<Record> First() override { return OneRecord(Run(kFirst, {}, true, "reading")); }

  std::optional<Record> Take() override { return OneRecord(Run(kTake, {}, true, "taking")); }

  std::optional<Record> Find(std::string_view key) override {
    return OneRecord(Run(kFind, {Param::Bytes(key)}, true, "looking up"));
  }

  bool AppendIfAbsent(const Record& values) override {
    const std::vector<Param> params = RecordParams(values);
    const Result result = Run(kAppend, params, false, "appending to");
    return std::string_view(PQcmdTuples(result.get())) == "1";
  }

  // Many records in one statement each of up to kRowsPerInsert rows, every
  // field one array parameter: one round trip instead of one per record.
  std::int64_t AppendAllIfAbsent(const std::vector<Record>& records) override {
    // Too many values: refused as AppendIfAbsent refuses them (it throws),
    // after the records before.
    if (!FitSchema(records)) return RecordTable::AppendAllIfAbsent(records);
    std::int64_t added = 0;
    for (size_t at = 0; at < records.size(); at += kRowsPerInsert) {
      const size_t rows = std::min(kRowsPerInsert, records.size() - at);
      const Result result = Run(std::string(schema_.table) + ".appendall", ManyRowsSql(false),
                                FieldArrays(records, at, rows), false, "appending to");
      added += std::stoll(PQcmdTuples(result.get()));
    }
    return added;
  }

  std::vector<bool> AppendEachIfAbsent(const std::vector<Record>& records) override {
    if (!FitSchema(records)) return RecordTable::AppendEachIfAbsent(records);
    std::vector<bool> added(records.size(), false);
    const auto key = static_cast<size_t>(schema_.keyField);
    for (size_t at = 0; at < records.size(); at += kRowsPerInsert) {
      const size_t rows = std::min(kRowsPerInsert, records.size() - at);
      const Result result = Run(std::string(schema_.table) + ".appendeach", ManyRowsSql(true),
                                FieldArrays(records, at, rows), true, "appending to");
      // The keys added; of records with one key the first in order is the
      // one the statement inserted.
      std::set<std::string_view> keys;
      for (int row = 0; row < PQntuples(result.get()); ++row)
        keys.insert(Value(result.get(), row, 0));
      for (size_t r = at; r < at + rows; ++r) {
        const std::string_view k = key < records[r].size() ? std::string_view(records[r][key]) : "";
        if (keys.erase(k) > 0) added[r] = true;
      }
    }
    return added;
  }

  void Put(const Record& values, const std::vector<int>& keep) override {
    const std::vector<Param> params = RecordParams(values);
    // One prepared statement for each set of kept fields.
    std::string name = std::string(schema_.table) + ".put";
    for (const int f : keep) name += "." + std::to_string(f);
    Run(name, PutSql(keep), params, false, "writing to");
  }

  bool Delete(std::string_view key) override {
    const Result result = Run(kDelete, {Param::Bytes(key)}, false, "deleting from");
    return std::string_view(PQcmdTuples(result.get())) == "1";
  }

  std::optional<std::string> Scan(const std::optional<std::string>& afterKey, std::int64_t limit,
                                  const ScanVisit& visit, const std::vector<int>& fields) override {
    // The fields asked for, and the key after them to go on from; every
    // field in order (the key among them) when none are named.
    std::string selected = fields.empty() ? FieldList(schema_) : "";
    std::string name = std::string(schema_.table) + ".scan";
    for (const int f : fields) {
      if (f < 0 || f >= static_cast<int>(schema_.fields.size())) {
        throw EngineError("the table server: " + Quoted(schema_.table) + " has no field " +
                          std::to_string(f));
      }
      selected += Quoted(schema_.fields[f]) + ", ";
      name += "." + std::to_string(f);
    }
    if (!fields.empty()) selected += KeyName(schema_);
    const int keyColumn = fields.empty() ? schema_.keyField : static_cast<int>(fields.size());
    std::string sql = "SELECT " + selected + " FROM " + Quoted(schema_.table);
    if (afterKey) sql += " WHERE " + KeyName(schema_) + " > $1";
    sql += " ORDER BY " + KeyName(schema_) + (afterKey ? " LIMIT $2" : " LIMIT $1");
    name += afterKey ? ".after" : ".from";
    const std::string count = std::to_string(std::max<std::int64_t>(limit, 0));
    std::vector<Param> params;
    if (afterKey) params.push_back(Param::Bytes(*afterKey));
    params.push_back(Param::Number(count));
    const Result result = Run(name, sql, params, true, "reading");
    const int rows = PQntuples(result.get());
    const auto width = fields.empty() ? schema_.fields.size() : fields.size();
    std::vector<std::string_view> values(width);
    for (int row = 0; row < rows; ++row) {
      for (size_t f = 0; f < width; ++f) values[f] = Value(result.get(), row, static_cast<int>(f));
      visit(values);
    }
    if (rows == 0 || rows < limit) return std::nullopt;
    return std::string(Value(result.get(), rows - 1, keyColumn));
  }

  void Empty() override {
    PGconn* conn = store_.connection_.Handle();
    const bool own = !store_.InWork();
    if (own) store_.BeginWork();
    try {
      ExecOrFail(conn, kEmptyLockTimeout, "emptying " + Quoted(schema_.table));
      ExecOrFail(conn, "TRUNCATE " + Quoted(schema_.table), "emptying " + Quoted(schema_.table));
      ExecOrFail(conn, "TRUNCATE " + Quoted(CountTable(schema_)),
                 "emptying " + Quoted(schema_.table));
    } catch (const EngineError& e) {
      if (own) store_.RollbackWork();
      throw;
    }
    if (own) store_.CommitWork();
  }

 private:
  enum Statement { kCount, kFold, kFirst, kTake, kFind, kAppend, kDelete, kEnd };
  // Rows of one multi-row append: the arrays of a few thousand records are
  // a few megabytes at most for the widest table.
  static constexpr size_t kRowsPerInsert = 2000;

  struct Param {
    std::string_view value;
    Oid type;
    int format;  // 1 binary, 0 text
    static Param Bytes(std::string_view bytes) { return {bytes, kByteaOid, 1}; }
    static Param Number(std::string_view digits) { return {digits, kInt8Oid, 0}; }
    static Param Array(std::string_view binary) { return {binary, kByteaArrayOid, 1}; }
  };

  // The records as rows of arrays, one bytea[] parameter a field, in the
  // records' order (WITH ORDINALITY), so that of records with one key the
  // first is the one inserted; with `returning`, the keys inserted.
  std::string ManyRowsSql(bool returning) const {
    std::string arrays;
    std::string columns;
    for (size_t i = 0; i < schema_.fields.size(); ++i) {
      if (i) {
        arrays += ", ";
        columns += ", ";
      }
      arrays += "$" + std::to_string(i + 1) + "::bytea[]";
      columns += Quoted(schema_.fields[i]);
    }
    std::string sql = "INSERT INTO " + Quoted(schema_.table) + " (" + FieldList(schema_) +
                      ") SELECT " + columns + " FROM unnest(" + arrays + ") WITH ORDINALITY AS r(" +
                      columns + ", ord) ORDER BY ord ON CONFLICT (" + KeyName(schema_) +
                      ") DO NOTHING";
    if (returning) sql += " RETURNING " + KeyName(schema_);
    return sql;
  }

  // One parameter per field of the schema, in its order (missing trailing
  // fields empty); more values than fields are refused.
  std::vector<Param> RecordParams(const Record& values) const {
    if (values.size() > schema_.fields.size()) {
      throw EngineError("the table server: " + std::to_string(values.size()) + " values for the " +
                        std::to_string(schema_.fields.size()) + " fields of " +
                        Quoted(schema_.table));
    }
    std::vector<Param> params;
    params.reserve(schema_.fields.size());
    for (size_t i = 0; i < schema_.fields.size(); ++i) {
      params.push_back(Param::Bytes(i < values.size() ? std::string_view(values[i]) : ""));
    }
    return params;
  }

  bool FitSchema(const std::vector<Record>& records) const {
    return std::all_of(records.begin(), records.end(), [this](const Record& record) {
      return record.size() <= schema_.fields.size();
    });
  }

  // Field `i` of records [at, at + rows) as a one-dimensional bytea array in
  // the binary form of the protocol (big-endian: dimensions, null flag,
  // element type, size and lower bound, then each element's length and
  // bytes); a missing trailing field is empty bytes.
  std::vector<Param> FieldArrays(const std::vector<Record>& records, size_t at, size_t rows) {
    arrays_.assign(schema_.fields.size(), std::string());
    std::vector<Param> params;
    params.reserve(schema_.fields.size());
    const auto put = [](std::string& out, std::uint32_t value) {
      for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> static_cast<unsigned>(shift)) & 0xffU);
      }
    };
    for (size_t i = 0; i < schema_.fields.size(); ++i) {
      std::string& array = arrays_[i];
      put(array, 1);  // dimensions
      put(array, 0);  // no NULL element
      put(array, kByteaOid);
      put(array, static_cast<std::uint32_t>(rows));
      put(array, 1);  // lower bound
      for (size_t r = at; r < at + rows; ++r) {
        const std::string_view value = i < records[r].size() ? std::string_view(records[r][i]) : "";
        put(array, static_cast<std::uint32_t>(value.size()));
        array += value;
      }
      params.push_back(Param::Array(array));
    }
    return params;
  }
  // An insert that, on a key already there, sets every field but the key
  // and those at the positions `keep` to the new values.
  std::string PutSql(const std::vector<int>& keep) const {
    std::string placeholders;
    std::string updates;
    for (size_t i = 0; i < schema_.fields.size(); ++i) {
      placeholders += (i ? ", $" : "$") + std::to_string(i + 1);
      const int index = static_cast<int>(i);
      if (index == schema_.keyField || std::find(keep.begin(), keep.end(), index) != keep.end()) {
        continue;
      }
      const std::string field = Quoted(schema_.fields[i]);
      if (!updates.empty()) updates += ", ";
      updates += field;
      updates += " = excluded.";
      updates += field;
    }
    return "INSERT INTO " + Quoted(schema_.table) + " (" + FieldList(schema_) + ") VALUES (" +
           placeholders + ") ON CONFLICT (" + KeyName(schema_) + ") DO " +
           (updates.empty() ? std::string("NOTHING") : "UPDATE SET " + updates);
  }
  // Past this many change rows, a count folds them into one.
  static constexpr std::int64_t kFoldRows = 64;

  static std::string_view Value(const PGresult* result, int row, int field) {
    return {PQgetvalue(result, row, field), static_cast<size_t>(PQgetlength(result, row, field))};
  }

  static std::optional<Record> OneRecord(const Result& result) {
    if (PQntuples(result.get()) == 0) return std::nullopt;
    Record record;
    for (int f = 0; f < PQnfields(result.get()); ++f) {
      record.emplace_back(Value(result.get(), 0, f));
    }
    return record;
  }

  Result Run(Statement which, const std::vector<Param>& params, bool binary, const char* what) {
    return Run(std::string(schema_.table) + "." + std::to_string(which), sql_[which], params,
               binary, what);
  }

  // Runs `sql` with `params`, prepared on the connection under `name` the
  // first time; results in binary (bytea as its bytes) when `binary`.
  Result Run(const std::string& name, const std::string& sql, const std::vector<Param>& params,
             bool binary, const char* what) {
    PGconn* conn = store_.connection_.Handle();
    const std::string action = std::string(what) + " " + Quoted(schema_.table);
    if (!prepared_.contains(name)) {
      std::vector<Oid> types;
      types.reserve(params.size());
      for (const Param& p : params) types.push_back(p.type);
      const Result prepared(
          PQprepare(conn, name.c_str(), sql.c_str(), static_cast<int>(types.size()), types.data()));
      if (!Succeeded(prepared.get())) Fail(conn, prepared.get(), action);
      prepared_.insert(name);
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    // A NUL-terminated copy for a text parameter; bytes go with their length.
    std::vector<std::string> texts;
    texts.reserve(params.size());
    for (const Param& p : params) {
      if (p.format == 0) {
        texts.emplace_back(p.value);
        values.push_back(texts.back().c_str());
      } else {
        values.push_back(p.value.data());
      }
      lengths.push_back(static_cast<int>(p.value.size()));
      formats.push_back(p.format);
    }
    const auto attempt = [&] {
      return PQexecPrepared(conn, name.c_str(), static_cast<int>(params.size()), values.data(),
                            lengths.data(), formats.data(), binary ? 1 : 0);
    };
    // A statement of its own is run again when the server cancels it; one
    // inside work fails with the work (see RunRetryingCancelled).
    const bool retry = store_.retryCancelled_ && !store_.InWork();
    Result result(retry ? RunRetryingCancelled(attempt) : attempt());
    if (!Succeeded(result.get())) Fail(conn, result.get(), action);
    return result;
  }

  // A failed statement: a lost connection forgets what was prepared on it.
  [[noreturn]] void Fail(PGconn* conn, const PGresult* result, const std::string& action) {
    if (PQstatus(conn) == CONNECTION_BAD) prepared_.clear();
    ThrowServerFailure(conn, result, action);
  }

  ServerStore& store_;
  const TableSchema& schema_;
  std::array<std::string, kEnd> sql_;
  std::set<std::string> prepared_;   // the names of the statements prepared
  std::vector<std::string> arrays_;  // the array parameters of a multi-row append
};

std::unique_ptr<RecordTable> MakeServerTable(ServerStore& store, const TableSchema& schema) {
  return std::make_unique<ServerTable>(store, schema);
}

}  // namespace quarvel
