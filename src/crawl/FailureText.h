#pragma once

// The error-log texts of pages judged by their status code (OPTIONS STATUS):
// an answer of 400 or more by its code and reason, a failed request by what
// happened, and the titles that make a 200 page an error page.

#include <optional>
#include <string>
#include <string_view>

#include "crawl/HttpError.h"

namespace quarvel {

// "Not Found (404)", "Server Error (500)": the reason phrase of a known code
// with the code; for an unknown one the text of its class ("Client Error
// (418)", "Server Error (599)", "HTTP Error (600)").
std::string StatusErrorText(int status);

// The text of a failed request: the status text for an error answer, else
// what happened (ErrorCategory: Name Not Found, Connection Refused, Timed
// Out, Certificate Refused, Too Many Redirects); any other failure keeps
// "Server Error".
std::string FailureErrorText(const HttpError& failure);

// The text of a request that did not reach its site, by its cause; "Server
// Error" for a connection that broke on the way.
std::string_view UnreachedErrorText(HttpError::Cause cause);

// The error text of a 200 page whose title reads as an error message: the
// title, without regard to case and to blanks around it, equals one of the
// list in FailureText.cpp or starts with one followed by neither a letter
// nor a digit ("404 - Page Not Found" does, "404 tips" and "Errors and
// Exceptions" do not). Nothing for any other title.
std::optional<std::string_view> ErrorPageTitleText(std::string_view title);

}  // namespace quarvel
