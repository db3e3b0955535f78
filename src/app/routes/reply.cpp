#include "app/routes/reply.h"

#include "http/json.h"

namespace twk {

int statusOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::badRequest:
      return 400;
    case ErrorKind::forbidden:
      return 403;
    case ErrorKind::notFound:
      return 404;
    case ErrorKind::conflict:
      return 409;
    case ErrorKind::unprocessable:
      return 422;
    case ErrorKind::preconditionFailed:
      return 412;
    case ErrorKind::tooLarge:
      return 413;
    case ErrorKind::unavailable:
      return 503;
    case ErrorKind::internal:
      break;
  }
  return 500;
}

Reply failureReply(const Error& error, ErrorForm form) {
  const int status = statusOf(error.kind);
  return form == ErrorForm::json ? httpErr(status, error.message)
                                 : plainError(status, error.message);
}

}  // namespace twk
