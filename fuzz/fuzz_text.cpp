// Page text operations on arbitrary bytes. The first byte picks the
// operation, the rest is its input. Every operation must stay inside its text
// and end; HTML removal must also give what the pass-by-pass removal gives
// (checked on small inputs, where the pass-by-pass one is quick enough).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/analysis/LiteralRemoveHtml.h"
#include "analysis/PageText.h"
#include "analysis/TextExtraction.h"
#include "ports/EventPump.h"

namespace {

// Sets the stop flag at a chosen pump, to check that a stopped removal gives
// one blank (or its whole result when the stop comes with the last pump).
class StopAt : public quarvel::EventPump {
 public:
  StopAt(int at, bool& flag) : at_(at), flag_(flag) {}
  void Pump() override {
    if (++count == at_) flag_ = true;
  }
  int count = 0;

 private:
  int at_;
  bool& flag_;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0: {
      const std::string text = quarvel::PageTextFromBody(input);
      Check(text.find('\0') == std::string::npos);
      Check(text.empty() || text.ends_with("\r\n"));
      break;
    }
    case 1:
      Check(quarvel::ExtractTitle(input).size() <= 120);
      break;
    case 2: {
      const std::string value = quarvel::ExtractMetaDescription(input);
      Check(value.size() <= 3991 || value == input);
      break;
    }
    case 3:
      Check(quarvel::ExtractMetaKeywords(input).size() <=
            std::max<std::size_t>(input.size(), 3991));
      break;
    case 4: {
      const std::string stripped = quarvel::StripTags(input);
      Check(stripped == quarvel::literal::StripTags(input));
      Check(quarvel::CollapseRuns(stripped, ' ') == quarvel::literal::CollapseRuns(stripped, ' '));
      break;
    }
    case 5: {
      const std::string text = quarvel::RemoveHtml(input);
      if (input.size() <= 4096) Check(text == quarvel::literal::RemoveHtml(input));
      break;
    }
    case 6: {
      // Stop at a pump chosen by the input's length: any pump but the last
      // gives one blank; the last comes after the last stop test.
      bool never = false;
      StopAt counter(-1, never);
      const std::string whole = quarvel::RemoveHtml(input, quarvel::Interrupt{&counter, &never});
      const int pumps = counter.count;
      const int at = static_cast<int>(input.size() % static_cast<std::size_t>(pumps)) + 1;
      bool flag = false;
      StopAt stopper(at, flag);
      const std::string stopped = quarvel::RemoveHtml(input, quarvel::Interrupt{&stopper, &flag});
      Check(stopped == (at < pumps ? std::string(" ") : whole));
      break;
    }
    default: {
      // What the crawl does: the body becomes the page text, whose title and
      // text are then taken.
      const std::string text = quarvel::PageTextFromBody(input);
      quarvel::RemoveHtml(quarvel::ExtractTitle(text));
      quarvel::RemoveHtml(text);
      break;
    }
  }
  return 0;
}
