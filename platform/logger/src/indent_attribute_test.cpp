/*
 * Checks the indentation counter directly, without loggers or sinks: separate counts per thread
 * and attribute, the floor at 0, fresh attributes and casting. Levels are read both through
 * level() and through the attribute value that a record would carry.
 */
#include "foundation/log/indent_attribute.h"

#include <thread>

#include <boost/log/attributes/value_extraction.hpp>
#include <gtest/gtest.h>

namespace foundation::log::detail {
namespace {

// Throws if the value is not an int, which fails the calling test.
int value_of(const indent_attribute& attr) {
  return attr.get_value().extract_or_throw<int>();
}

TEST(IndentAttribute, CountsPerThreadAndPerAttribute) {
  indent_attribute a;
  indent_attribute b;
  indent_attribute copy_of_a = a;
  a.increase();
  a.increase();
  b.increase();
  EXPECT_EQ(a.level(), 2);
  EXPECT_EQ(copy_of_a.level(), 2);  // copies are handles of one counter
  EXPECT_EQ(b.level(), 1);
  EXPECT_EQ(value_of(a), 2);

  int other_thread_level = -1;
  std::thread other([&] {
    other_thread_level = a.level();
    a.increase();  // does not reach the first thread
  });
  other.join();
  EXPECT_EQ(other_thread_level, 0);
  EXPECT_EQ(a.level(), 2);

  a.decrease();
  a.decrease();
  b.decrease();
  EXPECT_EQ(a.level(), 0);
  EXPECT_EQ(b.level(), 0);
}

TEST(IndentAttribute, DecreaseAtZeroStaysAtZero) {
  indent_attribute a;
  a.decrease();
  EXPECT_EQ(a.level(), 0);
  a.increase();
  EXPECT_EQ(a.level(), 1);
  a.decrease();
  a.decrease();
  EXPECT_EQ(value_of(a), 0);
}

TEST(IndentAttribute, ValueFollowsTheLevelAtEveryDepth) {
  indent_attribute a;
  // Goes past 32 on purpose: levels below 32 come from the shared values, while 32 to 40 get a
  // newly allocated value each.
  for (int level = 1; level <= 40; ++level) {
    a.increase();
    ASSERT_EQ(value_of(a), level);
  }
  for (int level = 39; level >= 0; --level) {
    a.decrease();
    ASSERT_EQ(value_of(a), level);
  }
}

// A new attribute must not pick up a level left by one that was destroyed while indented.
TEST(IndentAttribute, NewAttributeStartsAtZero) {
  {
    auto* old = new indent_attribute;
    // Leaves an entry with level 1 in this thread's list after the delete; fresh has a new id and
    // so does not match it.
    old->increase();
    delete old;
  }
  indent_attribute fresh;
  EXPECT_EQ(fresh.level(), 0);
}

TEST(IndentAttribute, CastFromAPlainAttributeHandle) {
  indent_attribute a;
  a.increase();
  // Keeps only the base handle, but that still refers to a's counter, which the cast finds again.
  boost::log::attribute plain = a;
  auto back = boost::log::attribute_cast<indent_attribute>(plain);
  EXPECT_EQ(back.level(), 1);
  a.decrease();
}

}  // namespace
}  // namespace foundation::log::detail
