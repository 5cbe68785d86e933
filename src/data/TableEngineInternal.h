#pragma once

// What the files of the table engine share among themselves: the SQL names
// of a table's schema, the check of a file's tables, the busy retries, the
// advisory locks between instances and the marks of damaged files. Only the
// engine's own files include it.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "data/SchemaNames.h"
#include "data/TableEngine.h"

namespace quarvel::engine {

// TableEngineSchema.cpp (the names in SchemaNames.h)
using schema::CountTable;
using schema::FieldList;
using schema::KeyName;
using schema::Quoted;
std::string DeleteTriggerName(const TableSchema& schema);
std::string DeleteTriggerSql(const TableSchema& schema);
std::string CheckTables(sqlite3* db, const TableSchema& schema, int* rcOut = nullptr);
std::string FileText(const std::filesystem::path& file);

// TableEngineLocks.cpp
int BusyHandler(void* retry, int count);
extern const char* kHeld;
extern const char* kDamaged;
FileLock* AcquireLock(const std::filesystem::path& file, bool exclusive, const BusyRetry& retry);
void ReleaseLock(FileLock* lock, bool exclusive);
bool UpgradeLock(FileLock* lock, const BusyRetry& retry);
void DowngradeLock(FileLock* lock);
void MarkDamaged(const std::filesystem::path& file);
bool IsDamaged(const std::filesystem::path& file);

}  // namespace quarvel::engine
