#pragma once

// The character set of a page as the HTML standard's encoding sniffing finds
// it, and the page converted to UTF-8 by glibc's iconv ([OUTPUT]
// HTMLSTANDARD=1). No table of characters is kept here.

#include <string>
#include <string_view>

namespace quarvel {

// The encoding of `body`, as a name iconv knows: a byte order mark; else the
// charset parameter of `contentType` (the response's Content-Type value);
// else a <meta charset> or <meta http-equiv="Content-Type" content="...;
// charset=..."> in the first 1024 bytes; else "UTF-8" when the bytes are valid
// UTF-8, else "WINDOWS-1252". A label that names no encoding iconv has is
// passed over; the labels of ISO-8859-1 and US-ASCII mean windows-1252, and a
// META that names UTF-16 means UTF-8, as the standard has it.
std::string SniffCharset(std::string_view body, std::string_view contentType = {});

// The standard's name for an encoding label ("latin1" -> "WINDOWS-1252",
// "utf8" -> "UTF-8"), upper-cased; empty when iconv has no such encoding.
std::string CharsetForLabel(std::string_view label);

// `bytes` from `charset` to UTF-8 (a byte order mark dropped); a sequence the
// charset does not define becomes U+FFFD.
std::string ConvertToUtf8(std::string_view bytes, const std::string& charset);

// Whether `bytes` is valid UTF-8.
bool IsValidUtf8(std::string_view bytes);

// SniffCharset, then ConvertToUtf8 (nothing is copied twice for UTF-8 that
// is valid).
std::string PageToUtf8(std::string_view body, std::string_view contentType = {});

}  // namespace quarvel
