/*
 * Builds the JSON by joining strings: page text passes through JsonString for escaping, while keys
 * and result names are fixed plain words.
 */
#include "LinksJson.h"

#include "Commands.h"

namespace quarvel::inspect {

namespace {

// Rejected breaks out to the final return, and without a default label compilers can warn about an
// enumerator that is not handled.
const char* ResultName(LinkPass::Result result) {
  switch (result) {
    case LinkPass::Result::Added:
      return "added";
    case LinkPass::Result::Duplicate:
      return "duplicate";
    case LinkPass::Result::Rejected:
      break;
  }
  return "rejected";
}

}  // namespace

std::string LinkPassesJson(const std::vector<LinkPass>& passes, bool mayBeSaved) {
  std::string out = "{\"passes\": [";
  for (size_t i = 0; i < passes.size(); ++i) {
    if (i) out += ", ";
    out += "{\"candidate\": " + JsonString(passes[i].candidate) +
           ", \"link\": " + JsonString(passes[i].link) + ", \"result\": \"" +
           ResultName(passes[i].result) + "\", \"reason\": " + JsonString(passes[i].reason) + "}";
  }
  return out + "], \"may_be_saved\": " + JsonBool(mayBeSaved) + "}";
}

}  // namespace quarvel::inspect
