/*
 * Checks that the application context is built on a thread with enough stack, and that an
 * exception thrown while building it comes back as an error value instead of leaving
 * create_context.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "app/startup.hpp"
#include "dispatch/config.hpp"

namespace {

TEST(Startup, ContextIsCreatedOnAThreadWithAnEightMebibyteStack) {
  std::size_t seen = 0;
  auto ctx = startup::create_context([&] {
    // Asks for the attributes of the running thread, so the size is that of the thread the
    // callable was really put on.
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen);
    pthread_attr_destroy(&attr);
    return config::make_context();
  });
  ASSERT_TRUE(ctx.has_value());
  EXPECT_GE(seen, startup::CONTEXT_STACK);
  EXPECT_EQ(ctx->manifest.permissions.size(), 120u);
}

TEST(Startup, AFailureInsideTheCreationIsReportedNotThrown) {
  auto ctx = startup::create_context([]() -> config::Context { throw std::runtime_error("boom"); });
  ASSERT_FALSE(ctx.has_value());
  EXPECT_EQ(ctx.error(), "the generated application context failed during its creation");
}

}  // namespace
