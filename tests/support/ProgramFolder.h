#pragma once

// A fixture with a temporary program folder holding the three installed
// tables, freshly created, and a DataFiles bound to them through the faked
// ports.

#include <gtest/gtest.h>

#include "data/DataFiles.h"
#include "settings/CrawlSettings.h"
#include "support/Fakes.h"
#include "support/TempFolder.h"

namespace quarvel::testing {

// The table paths an installation starts with, in the case it writes them.
inline CrawlSettings DefaultPaths() {
  CrawlSettings settings;
  settings.DatabaseFile = "HARVIK.DAT";
  settings.QueFile = "QUE.DAT";
  settings.TrackFile = "TRACK.DAT";
  return settings;
}

struct ProgramFolderTest : ::testing::Test {
  TempFolder folder;
  FakeView view;
  FakePrompter prompter;
  FakePump pump;
  DataFiles files{view, prompter, pump, folder.path()};

  void SetUp() override {
    CreateProgramTables(folder.path());
    files.BindDataFiles(DefaultPaths());
  }
};

}  // namespace quarvel::testing
