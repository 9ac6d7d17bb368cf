/*
 * Tests the shell access list. glob_match matches a pattern against the whole text, with each star
 * standing for any run of characters, possibly empty. Acl grants windows exact command names and a
 * set of URL patterns.
 */
#include "shell/acl.hpp"

#include <gtest/gtest.h>

namespace {

TEST(GlobMatch, Cases) {
  struct Case {
    const char* pattern;
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"https://*", "https://example.com/a?b", true},
      {"https://*", "https://", true},
      {"https://*", "http://example.com", false},
      {"https://*", "xhttps://example.com", false},
      {"mailto:*", "mailto:someone@example.com", true},
      {"tel:*", "tel:+123", true},
      {"tel:*", "telnet://host", false},
      {"*", "", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"a*b", "abab", true},
      {"exact", "exact", true},
      {"exact", "exactly", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::glob_match(c.pattern, c.text), c.expected) << c.pattern << " " << c.text;
}

shell::Acl sample() {
  shell::Acl::Grant grant;
  grant.windows = {"main"};
  grant.commands = {"plugin:dialog|open", "plugin:event|listen"};
  grant.url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return shell::Acl({grant});
}

TEST(Acl, AllowsOnlyListedCommandsForListedWindows) {
  shell::Acl acl = sample();
  EXPECT_TRUE(acl.allows("main", "plugin:dialog|open"));
  EXPECT_TRUE(acl.allows("main", "plugin:event|listen"));
  EXPECT_FALSE(acl.allows("main", "plugin:opener|open_path"));
  // Command names compare exactly, so case and a trailing space both count.
  EXPECT_FALSE(acl.allows("main", "plugin:dialog|Open"));
  EXPECT_FALSE(acl.allows("main", "plugin:dialog|open "));
  EXPECT_FALSE(acl.allows("other", "plugin:dialog|open"));
  // A default Acl has no grants and allows nothing.
  EXPECT_FALSE(shell::Acl().allows("main", "plugin:dialog|open"));
}

TEST(Acl, UrlScope) {
  shell::Acl acl = sample();
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/", true},    {"HTTPS://example.com/", true},  // schemes are case-insensitive
      {"http://127.0.0.1:8080/x", true}, {"mailto:a@b.c", true},         {"tel:+1-555", true},
      {"file:///etc/passwd", false},     {"javascript:alert(1)", false}, {"ftp://example.com", false},
      {"app://localhost/", false},       {"https:example.com", false},   {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(acl.url_in_scope("main", c.url), c.allowed) << c.url;
  EXPECT_FALSE(acl.url_in_scope("other", "https://example.com/"));
}

}  // namespace
