// Where a failed operation becomes a reply: the status follows from the
// failure's kind, the body is its message.
#pragma once

#include "http/http.h"
#include "platform/result.h"

namespace twk {

// The HTTP status of a failure of this kind.
int statusOf(ErrorKind kind);

// How a route answers a failure: the JSON endpoints with {"error": message},
// the routes the browser loads directly (/raw/, /print/) with plain text.
enum class ErrorForm { json, text };

Reply failureReply(const Error& error, ErrorForm form = ErrorForm::json);

}  // namespace twk
