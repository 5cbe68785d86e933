#pragma once

// What the conversion tests share: a program folder with the three tables
// (the saved pages filled behind the engine's back), databases.ini written
// by the test, and a view that records the gauge and the buttons.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/Conversion.h"
#include "support/Fakes.h"
#include "support/ProgramFolder.h"
#include "support/RawTable.h"

namespace quarvel::testing {

class FakeConvertView : public ConvertView {
 public:
  void SetProgress(int percent) override {
    progress = percent;
    gauge.push_back(percent);
  }
  void SetRunning(bool on) override {
    running = on;
    runs.push_back(on);
  }
  int progress = 0;
  bool running = false;
  std::vector<int> gauge;
  std::vector<bool> runs;
};

// One saved page, in the order of the record.
struct Page {
  std::string title, description, keywords, url, lastModified, fileSize, email;
};

struct ConversionTest : ProgramFolderTest {
  FakeConvertView convertView;
  // A pump after every record, so that tests can act between any two.
  Converter converter{files.Pages(), {convertView, prompter, pump}, folder.path(), {1}};

  void AddPages(const std::vector<Page>& pages) {
    RawDb(folder / "harvik.dat")
        .InsertRows(
            "Pages",
            {"Title", "Description", "Keywords", "URL", "LastModified", "FileSize", "Email"},
            static_cast<long long>(pages.size()), [&](long long i, std::vector<std::string>& v) {
              const Page& p = pages[static_cast<size_t>(i)];
              v = {p.title, p.description, p.keywords, p.url, p.lastModified, p.fileSize, p.email};
            });
  }
  void WriteDatabasesIni(const std::string& text) { folder.Write("databases.ini", text); }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> texts;
    for (const auto& m : prompter.messages) texts.push_back(m.text);
    return texts;
  }
};

}  // namespace quarvel::testing
