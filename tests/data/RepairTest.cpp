// The engine's repair on real, really damaged table files: leaf pages
// overwritten with random bytes (the pages chosen through SQLite's dbstat
// table), a file cut to half its length, a file replaced by text, records
// still in the write-ahead log, and files held by another process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "data/DataFiles.h"
#include "data/TableEngine.h"
#include "data/TableRepair.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using testing::RawDb;
using testing::TempFolder;

std::string Address(long long i) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%09lld", i);
  return std::string("http://www.example.com/") + digits + "/";
}

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EngineError& e) {
    return e.what();
  }
  return "";
}

std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One table file in a temporary folder, bound to an engine table.
struct RepairFixture {
  explicit RepairFixture(TableKind tableKind, const std::string& name = "que.dat")
      : kind(tableKind), file(folder / name), table(database, tableKind) {
    CreateTableFile(file, tableKind);
    database.SetDirectory(folder.path());
    database.Connect();
    table.SetTableName(name);
    table.SetBusyRetry({2, std::chrono::milliseconds(20)});
    table.SetOnRepairProgress([this](std::uint16_t value) { progress.push_back(value); });
  }

  const TableSchema& Schema() const { return SchemaOf(kind); }
  std::string KeyField() const { return std::string(Schema().fields[Schema().keyField]); }

  // `count` records with numbered keys, inserted in key order (so that the
  // rowids of the database table follow the keys too); the other fields of
  // the database table hold text derived from the key.
  void Fill(long long count) {
    RawDb raw(file);
    std::vector<std::string> columns(Schema().fields.begin(), Schema().fields.end());
    raw.InsertRows(std::string(Schema().table), columns, count,
                   [&](long long i, std::vector<std::string>& values) {
                     for (size_t c = 0; c < values.size(); ++c) {
                       values[c] = static_cast<int>(c) == Schema().keyField
                                       ? Address(i)
                                       : "field " + std::to_string(c) + " of " + Address(i);
                     }
                   });
  }

  std::vector<std::string> Keys(const std::filesystem::path& of) {
    RawDb raw(of);
    return raw.Column("SELECT " + KeyField() + " FROM " + std::string(Schema().table) +
                      " ORDER BY " + KeyField());
  }

  TempFolder folder;
  TableKind kind;
  std::filesystem::path file;
  Database database;
  Table table;
  std::vector<std::uint16_t> progress;
};

// The leaf pages of `table` in key order, each with the ranks (positions in
// key order) of the records it holds, from SQLite's dbstat table. In the
// b-tree of a WITHOUT ROWID table the interior pages hold records too, one
// between each two children; in a rowid table they hold only keys.
struct Leaf {
  long long page = 0;
  long long firstRank = 0;
  long long cells = 0;
};

std::vector<Leaf> LeavesInKeyOrder(const std::filesystem::path& file, const std::string& table,
                                   bool recordsInInteriorPages) {
  struct Page {
    long long pageno = 0;
    bool leaf = false;
    long long cells = 0;
  };
  std::map<std::string, Page> pages;
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT path, pageno, pagetype, ncell FROM dbstat WHERE name = ?1", -1,
                     &st, nullptr);
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) {
    const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    if (type == "overflow") continue;
    pages[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = {
        sqlite3_column_int64(st, 1), type == "leaf", sqlite3_column_int64(st, 3)};
  }
  sqlite3_finalize(st);
  sqlite3_close(db);

  std::vector<Leaf> leaves;
  long long rank = 0;
  std::function<void(const std::string&)> walk = [&](const std::string& path) {
    const Page& page = pages.at(path);
    if (page.leaf) {
      leaves.push_back({page.pageno, rank, page.cells});
      rank += page.cells;
      return;
    }
    for (long long child = 0; child <= page.cells; ++child) {
      char part[32];
      std::snprintf(part, sizeof part, "%03llx/", child);
      walk(path + part);
      if (child < page.cells && recordsInInteriorPages) ++rank;
    }
  };
  walk("/");
  return leaves;
}

long long PageSize(const std::filesystem::path& file) {
  return std::stoll(RawDb(file).Scalar("PRAGMA page_size"));
}

// Overwrites page `pageno` with random bytes. The first byte (the page's
// kind) is kept off the four kinds of b-tree page, so that SQLite sees the
// damage as damage and does not read the noise as cells.
void Scramble(const std::filesystem::path& file, long long pageno, std::mt19937& random) {
  const long long size = PageSize(file);
  std::string noise(static_cast<size_t>(size), '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xff);
  while (noise[0] == 2 || noise[0] == 5 || noise[0] == 10 || noise[0] == 13) ++noise[0];
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp((pageno - 1) * size);
  out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
}

bool IntegrityOk(const std::filesystem::path& file) {
  return RawDb(file).Scalar("PRAGMA integrity_check") == "ok";
}

// What every repaired file must be: sound, a table the engine opens, its
// kept count right and its key rule in force.
void ExpectSoundTable(RepairFixture& t, long long records) {
  EXPECT_TRUE(IntegrityOk(t.file));
  EXPECT_EQ(TableKindOfFile(t.file), t.kind);
  RawDb raw(t.file);
  const std::string table(t.Schema().table);
  EXPECT_EQ(raw.Scalar("SELECT n FROM " + table + "Count"), std::to_string(records));
  EXPECT_EQ(raw.Count(table), records);
  EXPECT_EQ(raw.Scalar("PRAGMA journal_mode"), "wal");
  if (records > 0) {
    const std::string first = raw.Scalar("SELECT " + t.KeyField() + " FROM " + table + " LIMIT 1");
    EXPECT_EQ(
        raw.Exec("INSERT INTO " + table + " (" + t.KeyField() + ") VALUES ('" + first + "')") &
            0xff,
        SQLITE_CONSTRAINT);
  }
  t.table.OpenForWriting();
  EXPECT_EQ(t.table.RecordCount(), records);
  t.table.Close();
}

void ExpectProgressRisesTo100(const std::vector<std::uint16_t>& progress) {
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST(Repair, ASoundFileIsLeftAsItWasAndTheProgressStillReaches100) {
  for (TableKind kind :
       {TableKind::Database, TableKind::Que, TableKind::Track, TableKind::Responses}) {
    RepairFixture t(kind);
    t.Fill(500);
    const std::string before = FileBytes(t.file);
    const RepairResult result = t.table.RepairTable();
    EXPECT_TRUE(result.sound);
    EXPECT_EQ(result.recovered, 500);
    EXPECT_EQ(result.kept, 500);
    EXPECT_TRUE(result.damagedCopy.empty());
    EXPECT_EQ(result.Summary(), "que.dat: sound, 500 records, left as it was");
    EXPECT_EQ(FileBytes(t.file), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.folder.path()), {}), 1);
    ExpectProgressRisesTo100(t.progress);
  }
}

TEST(Repair, ThreeScrambledLeavesCostOnlyTheirOwnRecords) {
  struct Case {
    TableKind kind;
    bool recordsInInteriorPages;
  };
  // Which leaves are damaged, as positions in key order of n leaves: two
  // with one whole leaf between them (the bisection has to find the leaf in
  // the middle) and a third further on; the last leaf (so the backward scan
  // from the end finds nothing); the first leaf; three neighbours.
  using Layout = std::function<std::vector<size_t>(size_t n)>;
  const std::vector<Layout> layouts = {
      [](size_t n) {
        return std::vector<size_t>{n / 4, n / 4 + 2, n * 3 / 4};
      },
      [](size_t n) {
        return std::vector<size_t>{n / 3, n / 2, n - 1};
      },
      [](size_t n) {
        return std::vector<size_t>{0, n / 2, n / 2 + 2};
      },
      // Three leaves side by side: in a table of text keys the two records
      // between them lie in an interior page that no seek reaches without
      // stepping onto one of the damaged leaves, so they are read from the
      // page itself.
      [](size_t n) {
        return std::vector<size_t>{n / 2, n / 2 + 1, n / 2 + 2};
      },
  };
  // Both the first and the last leaf: only a rowid table has seeds to
  // search from (see SeedRowids).
  const Layout bothEnds = [](size_t n) { return std::vector<size_t>{0, n / 2, n - 1}; };
  for (const Case c : {Case{TableKind::Que, true}, Case{TableKind::Track, true},
                       Case{TableKind::Database, false}, Case{TableKind::Responses, false}}) {
    for (size_t layout = 0; layout < layouts.size() + (c.recordsInInteriorPages ? 0 : 1);
         ++layout) {
      SCOPED_TRACE(std::string(SchemaOf(c.kind).table) + " layout " + std::to_string(layout));
      RepairFixture t(c.kind);
      const long long count = 12000;
      t.Fill(count);
      const std::vector<Leaf> leaves =
          LeavesInKeyOrder(t.file, std::string(t.Schema().table), c.recordsInInteriorPages);
      ASSERT_GT(leaves.size(), 40u);
      const std::vector<size_t> chosen =
          (layout < layouts.size() ? layouts[layout] : bothEnds)(leaves.size());
      std::mt19937 random(20261221 + static_cast<unsigned>(layout));
      std::set<long long> lostRanks;
      for (size_t index : chosen) {
        Scramble(t.file, leaves[index].page, random);
        for (long long r = 0; r < leaves[index].cells; ++r)
          lostRanks.insert(leaves[index].firstRank + r);
      }
      std::vector<std::string> expected;
      for (long long i = 0; i < count; ++i) {
        if (!lostRanks.contains(i)) expected.push_back(Address(i));
      }
      ASSERT_FALSE(IntegrityOk(t.file));
      const std::string damagedBytes = FileBytes(t.file);

      const RepairResult result = t.table.RepairTable();
      EXPECT_FALSE(result.sound);
      EXPECT_EQ(t.Keys(t.file), expected);
      EXPECT_EQ(result.recovered, static_cast<long long>(expected.size()));
      EXPECT_EQ(result.kept, count);
      EXPECT_EQ(result.Summary(), "que.dat: " + std::to_string(expected.size()) + " of " +
                                      std::to_string(count) +
                                      " records recovered; the damaged file is kept as "
                                      "que.dat.damaged");
      EXPECT_EQ(result.damagedCopy, t.folder / "que.dat.damaged");
      EXPECT_EQ(FileBytes(t.folder / "que.dat.damaged"), damagedBytes);
      EXPECT_FALSE(std::filesystem::exists(t.folder / "que.dat.repairing"));
      ExpectSoundTable(t, static_cast<long long>(expected.size()));
      ExpectProgressRisesTo100(t.progress);
      if (c.kind == TableKind::Database) {
        // The other fields come back with their key.
        RawDb raw(t.file);
        EXPECT_EQ(raw.Scalar("SELECT Email FROM Pages WHERE URL = '" + expected.back() + "'"),
                  "field 6 of " + expected.back());
      }
    }
  }
}

// The records of interior pages are read from the pages themselves only
// when a page reads as a sound interior page: noise that still begins with
// the byte of an interior page (here over the root, so that nothing else is
// read either) gives no records, never made-up ones.
TEST(Repair, NoiseThatLooksLikeAnInteriorPageGivesNoRecords) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    RepairFixture t(TableKind::Track, "track.dat");
    t.Fill(12000);
    const long long root =
        std::stoll(RawDb(t.file).Scalar("SELECT rootpage FROM sqlite_schema WHERE name = 'Track'"));
    std::mt19937 random(seed);
    Scramble(t.file, root, random);
    {
      std::fstream out(t.file, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp((root - 1) * PageSize(t.file));
      out.put('\x02');
    }
    const RepairResult result = t.table.RepairTable();
    EXPECT_FALSE(result.sound);
    std::set<std::string> filled;
    for (long long i = 0; i < 12000; ++i) filled.insert(Address(i));
    for (const std::string& key : t.Keys(t.file)) EXPECT_TRUE(filled.contains(key)) << key;
    ExpectSoundTable(t, result.recovered);
  }
}

TEST(Repair, ACutOrOverwrittenFileIsReplacedByASoundOneAndKept) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> damage;
    bool countReadable;
  };
  const std::vector<Case> cases = {
      {"cut to half its length",
       [](const std::filesystem::path& file) {
         std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
       },
       true},
      {"replaced by text",
       [](const std::filesystem::path& file) {
         std::ofstream(file, std::ios::binary | std::ios::trunc)
             << "These are the minutes of the meeting.\r\nNothing else.\r\n";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RepairFixture t(TableKind::Que);
    t.Fill(20000);
    c.damage(t.file);
    const std::string damagedBytes = FileBytes(t.file);

    const RepairResult result = t.table.RepairTable();
    EXPECT_FALSE(result.sound);
    EXPECT_EQ(FileBytes(t.folder / "que.dat.damaged"), damagedBytes);
    ExpectSoundTable(t, result.recovered);
    const std::vector<std::string> keys = t.Keys(t.file);
    EXPECT_EQ(static_cast<long long>(keys.size()), result.recovered);
    if (c.countReadable) {
      // The first half of the key order lies in the first half of a file
      // filled in key order.
      EXPECT_GT(result.recovered, 5000);
      EXPECT_LT(result.recovered, 20000);
      ASSERT_FALSE(keys.empty());
      EXPECT_EQ(keys.front(), Address(0));
      EXPECT_EQ(result.kept, 20000);
      EXPECT_THAT(result.Summary(),
                  HasSubstr(std::to_string(result.recovered) + " of 20000 records recovered"));
    } else {
      EXPECT_EQ(result.recovered, 0);
      EXPECT_EQ(result.kept, std::nullopt);
      EXPECT_EQ(result.Summary(),
                "que.dat: 0 records recovered (the record count kept in the file was "
                "unreadable); the damaged file is kept as que.dat.damaged");
    }
  }
}

TEST(Repair, ASecondRepairNeverOverwritesAnEarlierDamagedFile) {
  RepairFixture t(TableKind::Track, "track.dat");
  t.Fill(3000);
  std::mt19937 random(7);
  const auto damageOneLeaf = [&] {
    const std::vector<Leaf> leaves = LeavesInKeyOrder(t.file, "Track", true);
    Scramble(t.file, leaves[leaves.size() / 2].page, random);
  };
  damageOneLeaf();
  const std::string first = FileBytes(t.file);
  std::filesystem::permissions(
      t.file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(t.table.RepairTable().damagedCopy, t.folder / "track.dat.damaged");
  // The repaired file keeps the permissions of the one it replaced.
  EXPECT_EQ(std::filesystem::status(t.file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  damageOneLeaf();
  const std::string second = FileBytes(t.file);
  EXPECT_EQ(t.table.RepairTable().damagedCopy, t.folder / "track.dat.damaged.1");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(t.folder / ("track.dat.damaged.1" + std::string(suffix)));
  }
  // A stray write-ahead log of that name still claims it.
  t.folder.Write("track.dat.damaged.2-wal", "");
  damageOneLeaf();
  EXPECT_EQ(t.table.RepairTable().damagedCopy, t.folder / "track.dat.damaged.1");
  damageOneLeaf();
  EXPECT_EQ(t.table.RepairTable().damagedCopy, t.folder / "track.dat.damaged.3");
  EXPECT_EQ(FileBytes(t.folder / "track.dat.damaged"), first);
  EXPECT_NE(first, second);
  EXPECT_TRUE(IntegrityOk(t.file));
}

TEST(Repair, RecordsStillInTheWriteAheadLogComeBackAndTheLogIsFoldedIntoTheKeptCopy) {
  RepairFixture t(TableKind::Que);
  t.Fill(20000);
  const std::vector<Leaf> leaves = LeavesInKeyOrder(t.file, "Que", true);
  std::mt19937 random(11);
  Scramble(t.file, leaves[leaves.size() / 2].page, random);
  {
    // Committed, but left in the log: no checkpoint when this connection
    // closes.
    RawDb raw(t.file);
    sqlite3_db_config(raw.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    raw.MustExec("PRAGMA wal_autocheckpoint=0");
    raw.MustExec("INSERT INTO Que VALUES ('http://zz.in-the-log/')");
  }
  ASSERT_GT(std::filesystem::file_size(t.folder / "que.dat-wal"), 0u);

  const RepairResult result = t.table.RepairTable();
  EXPECT_FALSE(result.sound);
  EXPECT_EQ(t.Keys(t.file).back(), "http://zz.in-the-log/");
  EXPECT_EQ(result.kept, 20001);
  EXPECT_EQ(result.recovered, 20001 - leaves[leaves.size() / 2].cells);
  // The new file has no log of the old one beside it; the kept copy is one
  // file, its log folded into it (no NAME.damaged-wal or -shm left), and
  // still holds the record.
  for (const char* name :
       {"que.dat-wal", "que.dat-shm", "que.dat.damaged-wal", "que.dat.damaged-shm"}) {
    EXPECT_FALSE(std::filesystem::exists(t.folder / name)) << name;
  }
  EXPECT_EQ(RawDb(t.folder / "que.dat.damaged")
                .Scalar("SELECT URL FROM Que WHERE URL = 'http://zz.in-the-log/'"),
            "http://zz.in-the-log/");
  ExpectSoundTable(t, result.recovered);
}

TEST(Repair, AFileFoundDamagedIsWritableAgainAfterTheRepair) {
  RepairFixture t(TableKind::Que);
  t.Fill(20000);
  const std::vector<Leaf> leaves = LeavesInKeyOrder(t.file, "Que", true);
  std::mt19937 random(3);
  Scramble(t.file, leaves.front().page, random);
  EXPECT_THAT(ErrorOf([&] { t.table.Open(); }), HasSubstr("the table file is damaged"));
  EXPECT_THAT(ErrorOf([&] { t.table.OpenForWriting(); }), HasSubstr("the table file is damaged"));
  t.table.RepairTable();
  t.table.OpenForWriting();
  t.table.AppendRecord({"http://new/"});
  t.table.Close();
}

TEST(Repair, AFileReachedThroughALinkIsRepairedWhereItIs) {
  RepairFixture t(TableKind::Que, "real.dat");
  t.Fill(20000);
  std::mt19937 random(13);
  Scramble(t.file, LeavesInKeyOrder(t.file, "Que", true)[10].page, random);
  std::filesystem::create_symlink("real.dat", t.folder / "que.dat");
  Table linked(t.database, TableKind::Que);
  linked.SetTableName("que.dat");
  const RepairResult result = linked.RepairTable();
  EXPECT_EQ(result.damagedCopy, t.folder / "real.dat.damaged");
  EXPECT_TRUE(std::filesystem::is_symlink(t.folder / "que.dat"));
  EXPECT_TRUE(IntegrityOk(t.folder / "que.dat"));
  EXPECT_EQ(RawDb(t.folder / "que.dat").Count("Que"), result.recovered);
}

TEST(Repair, WhatCannotBeRepairedFailsBeforeAnythingIsTouched) {
  RepairFixture t(TableKind::Que);
  t.Fill(10);
  t.table.Open();
  EXPECT_THAT(ErrorOf([&] { t.table.RepairTable(); }),
              HasSubstr("cannot repair: the table is open"));
  t.table.Close();

  Table missing(t.database, TableKind::Que);
  missing.SetTableName("gone.dat");
  EXPECT_THAT(ErrorOf([&] { missing.RepairTable(); }), HasSubstr("the file is missing"));

  // A sound database of another kind is not rebuilt into an empty table.
  Table wrongKind(t.database, TableKind::Track);
  wrongKind.SetTableName("que.dat");
  EXPECT_THAT(ErrorOf([&] { wrongKind.RepairTable(); }),
              HasSubstr("cannot repair: it is not a Track table file"));
  EXPECT_EQ(RawDb(t.file).Count("Que"), 10);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.folder.path()), {}), 1);
}

TEST(Repair, AFileHeldByAnotherProgramFailsBeforeAnythingIsTouched) {
  RepairFixture t(TableKind::Que);
  t.Fill(20000);
  testing::RunningTool holder(testing::BinPath("harvik-tables"), {"hold", t.file.string()});
  ASSERT_EQ(holder.ReadLine(), "held 20000");
  std::mt19937 random(5);
  Scramble(t.file, LeavesInKeyOrder(t.file, "Que", true)[3].page, random);
  const std::string before = FileBytes(t.file);
  const auto expectUntouched = [&] {
    EXPECT_EQ(FileBytes(t.file), before);
    EXPECT_FALSE(std::filesystem::exists(t.folder / "que.dat.damaged"));
    EXPECT_FALSE(std::filesystem::exists(t.folder / "que.dat.repairing"));
  };
  {
    const std::string error = ErrorOf([&] { t.table.RepairTable(); });
    EXPECT_THAT(error, HasSubstr("Table file \"" + t.file.string() + "\""));
    EXPECT_THAT(error, HasSubstr("in use by another program"));
    EXPECT_TRUE(t.progress.empty());
    expectUntouched();
    EXPECT_EQ(holder.Finish().status, 0);
  }
  const std::string shell = testing::InstalledProgram("sqlite3");
  if (!shell.empty()) {
    testing::RunningTool sqlite(shell, {t.file.string()});
    sqlite.Send("BEGIN IMMEDIATE;\nINSERT INTO QueCount SELECT 2, 0 WHERE 0;\n");
    ASSERT_TRUE(testing::WaitFor([&] { return testing::WriteLocked(t.file); }));
    const std::string error = ErrorOf([&] { t.table.RepairTable(); });
    EXPECT_THAT(error, HasSubstr(t.file.string()));
    EXPECT_THAT(error, HasSubstr("in use by another program"));
    sqlite.Send("ROLLBACK;\n");
    EXPECT_EQ(sqlite.Finish().status, 0);
    expectUntouched();
  }
  EXPECT_FALSE(t.table.RepairTable().sound);
}

}  // namespace
}  // namespace quarvel
