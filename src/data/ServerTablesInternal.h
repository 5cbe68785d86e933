#pragma once

// What the two files of the server store share (ServerTables.cpp: the
// connection, the schema and the store; ServerTable.cpp: one table): libpq
// results owned, the type ids of bound values, a statement that must
// succeed, and the making of one table.

#include <libpq-fe.h>

#include <memory>
#include <string>

#include "data/RecordStore.h"

namespace quarvel {

class ServerStore;

namespace server {

inline constexpr Oid kByteaOid = 17;
inline constexpr Oid kInt8Oid = 20;
inline constexpr Oid kTextOid = 25;
inline constexpr Oid kByteaArrayOid = 1001;

struct ResultFree {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Whether a statement's result says it ran.
bool Succeeded(const PGresult* result);
// Runs `sql`; throws ThrowServerFailure's error, saying `what`, when it fails.
void ExecOrFail(PGconn* conn, const std::string& sql, const std::string& what);

}  // namespace server

// The table of `schema` on the store's connection.
std::unique_ptr<RecordTable> MakeServerTable(ServerStore& store, const TableSchema& schema);

}  // namespace quarvel
