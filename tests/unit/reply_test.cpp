#include <gtest/gtest.h>

#include "app/routes/reply.h"

namespace twk {
namespace {

TEST(FailureReply, EachKindHasItsStatus) {
  const std::pair<ErrorKind, int> cases[] = {
      {ErrorKind::badRequest, 400},    {ErrorKind::forbidden, 403},
      {ErrorKind::notFound, 404},      {ErrorKind::conflict, 409},
      {ErrorKind::unprocessable, 422}, {ErrorKind::preconditionFailed, 412},
      {ErrorKind::tooLarge, 413},      {ErrorKind::unavailable, 503},
      {ErrorKind::internal, 500},
  };
  for (const auto& [kind, status] : cases) {
    EXPECT_EQ(failureReply(fail(kind, "x")).status, status) << status;
    EXPECT_EQ(failureReply(fail(kind, "x"), ErrorForm::text).status, status) << status;
  }
  // What nobody classified is the program's own failure.
  EXPECT_EQ(failureReply(fail("x")).status, 500);
}

TEST(FailureReply, JsonForTheApiAndPlainTextForPages) {
  Reply json = failureReply(fail(ErrorKind::conflict, "ya existe <a>.pdf"));
  EXPECT_EQ(json.header("Content-Type"), "application/json");
  EXPECT_EQ(json.body, "{\"error\":\"ya existe \\u003ca\\u003e.pdf\"}\n");

  Reply text = failureReply(fail(ErrorKind::notFound, "404 page not found"), ErrorForm::text);
  EXPECT_EQ(text.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(text.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(text.body, "404 page not found\n");
}

}  // namespace
}  // namespace twk
