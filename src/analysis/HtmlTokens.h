#pragma once

// Pages read as HTML's tokenizer reads them ([OUTPUT] HTMLSTANDARD=1): tags
// and their attributes in any order and form (double, single or no quotes,
// names in any case), comments, declarations, the raw text of <script>,
// <style>, <textarea>, <title> (and <xmp>, <iframe>, <noembed>, <noframes>),
// and character references, named (the standard's full list), decimal and
// hexadecimal. Only what the tokenizer's states decide is followed; no tree is
// built. Everything works on views of the page and allocates only when a value
// holds a reference to decode.
//
// The one reader of attributes: link extraction by the URL standard takes its
// href values through TagAttributes or HtmlTokenizer as well.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::html {

// One attribute as it stands in the tag: the name as written (compare it with
// NameIs), the value before its references are decoded (Value decodes them).
struct RawAttribute {
  std::string_view name;
  std::string_view rawValue;  // empty for an attribute without a value
  // The name, folded A to Z, equals `lowerName`.
  bool NameIs(std::string_view lowerName) const;
  // The value with its character references decoded as in an attribute.
  std::string Value() const;
};

enum class TokenKind { Text, StartTag, EndTag, Comment };

struct Token {
  TokenKind kind = TokenKind::Text;
  // Text: the characters as they stand (DecodeReferences gives their
  // meaning; the text of a raw-text element has none). Comment: its text.
  std::string_view text;
  // Tags: the name folded A to Z ("a", "meta", "title"), and for a start tag
  // its attributes in the order written, a repeated name only the first time.
  std::string name;
  std::vector<RawAttribute> attributes;
  bool selfClosing = false;
  // The text token is the content of a raw-text element (script, style, ...):
  // no markup and, except for <title> and <textarea>, no references.
  bool rawText = false;
  // Whether the text holds character references: false for the content of
  // script, style and the other raw-text elements but title and textarea.
  bool decodes = true;
  // Where the token starts and ends in the page (0-based, end past its last
  // character).
  std::size_t begin = 0, end = 0;
  // The first attribute named `lowerName`, or nullptr.
  const RawAttribute* Attribute(std::string_view lowerName) const;
};

// Walks a page token by token, from its start.
class HtmlTokenizer {
 public:
  explicit HtmlTokenizer(std::string_view page) : page_(page) {}
  // The next token into `token` (reusing its storage); false at the end.
  // Text tokens are never empty; a tag cut off by the end of the page is no
  // token (as in the standard, where it is dropped).
  bool Next(Token& token);

 private:
  bool ReadTag(Token& token, std::size_t lt);
  bool ReadMarkupDeclaration(Token& token, std::size_t lt);
  bool ReadBogusComment(Token& token, std::size_t from, std::size_t lt);
  bool ReadRawText(Token& token);

  std::string_view page_;
  std::size_t at_ = 0;
  // Set after a start tag of a raw-text element: the tag name to end it.
  std::string rawEnd_;
  bool rawDecodes_ = false;
};

// The attributes of one tag, `tag` from its "<" (through its ">" or not), with
// lower-cased names and decoded values; empty when `tag` is no start tag.
struct Attribute {
  std::string name;
  std::string value;
};
std::vector<Attribute> TagAttributes(std::string_view tag);

// The text with its character references decoded: "&amp;", "&eacute;",
// "&#8212;", "&#x2014;" and the legacy names without ";" ("&copy 2024"). In an
// attribute (`inAttribute`), a legacy name followed by "=" or a letter or digit
// stays as written ("?a=1&copy=2"). Numeric references follow the standard's
// replacements: 0, surrogates and values past 10FFFF give U+FFFD, 0x80 to
// 0x9F the windows-1252 characters. Output is UTF-8.
std::string DecodeReferences(std::string_view text, bool inAttribute = false);
// The same, appended to `out`.
void AppendDecoded(std::string& out, std::string_view text, bool inAttribute);

// Code point `cp` as UTF-8, appended to `out`.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace quarvel::html
