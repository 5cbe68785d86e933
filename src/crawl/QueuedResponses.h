#pragma once

// The "queued" records of the responses table for link tables that do not
// write them themselves (the tables of a server): every URL that the page's
// links put into the que gets its record, linked from the page, right after
// the que's append and inside the same work.

#include <memory>
#include <string>
#include <utility>

#include "analysis/Links.h"
#include "crawl/ResponseRecorder.h"

namespace quarvel {

class QueuedResponses : public LinkTables {
 public:
  // `page` must outlive this.
  QueuedResponses(std::unique_ptr<LinkTables> tables, ResponseRecorder& recorder,
                  const std::string& page)
      : tables_(std::move(tables)), recorder_(recorder), page_(page) {}

  void RefreshQueAndTrack() override { tables_->RefreshQueAndTrack(); }
  bool InTrack(const std::string& url) override { return tables_->InTrack(url); }
  bool InQue(const std::string& url) override { return tables_->InQue(url); }
  bool InDatabase(const std::string& url) override { return tables_->InDatabase(url); }
  void AppendToQue(const std::string& url) override {
    tables_->AppendToQue(url);
    recorder_.Queued(url, page_);
  }
  void AppendToTrack(const std::string& url) override { tables_->AppendToTrack(url); }
  void ShowQueCount() override { tables_->ShowQueCount(); }

 private:
  std::unique_ptr<LinkTables> tables_;
  ResponseRecorder& recorder_;
  const std::string& page_;
};

}  // namespace quarvel
