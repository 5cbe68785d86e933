#pragma once

// The SQL names of a table's schema, as every store of the tables writes
// them: a name in double quotes, the count side table ("PagesCount"), the
// field list of the data table and its key.

#include <string>
#include <string_view>

#include "data/TableEngine.h"

namespace quarvel::schema {

std::string Quoted(std::string_view name);
std::string CountTable(const TableSchema& schema);
std::string FieldList(const TableSchema& schema);
std::string KeyName(const TableSchema& schema);

}  // namespace quarvel::schema
