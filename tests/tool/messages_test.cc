// messages_test.cc -- how names and texts are escaped for the terminal.
#include "messages.h"

#include <clocale>

#include <gtest/gtest.h>

namespace {

// Runs a table of texts through three functions under a UTF-8 LC_CTYPE, then repeats one check
// under the "C" locale, because the process-wide locale decides which bytes are control characters
// and so must be set before the checks that depend on it.
TEST(Escaping, ControlsNamesAndQuotes) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    struct Case {
        const char *name;
        std::string text;
        std::string controls;  // escapeControls
        std::string listed;    // escapeName
    };
    // Bytes that form no valid UTF-8 character are escaped one at a time. Only the listed form
    // also changes backslash and slash, so a name holding a literal \x0a is shown as \\x0a and
    // cannot pass for an escaped newline.
    const Case cases[] = {
        {"plain", "Straße 日本.txt", "Straße 日本.txt", "Straße 日本.txt"},
        {"newline", "a\nb", "a\\x0ab", "a\\x0ab"},
        {"escape sequence", "\x1b]0;title\x07", "\\x1b]0;title\\x07", "\\x1b]0;title\\x07"},
        {"DEL", "a\x7f", "a\\x7f", "a\\x7f"},
        {"C1 control in UTF-8", "a\xC2\x9B" "b", "a\\xc2\\x9bb", "a\\xc2\\x9bb"},
        {"no character", "a\xFF\xC3", "a\\xff\\xc3", "a\\xff\\xc3"},
        {"encoded surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
        {"backslash and slash", "a\\b/c", "a\\b/c", "a\\\\b\\x2fc"},
        {"a name that reads like an escape", "\\x0a", "\\x0a", "\\\\x0a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isokit::tool::escapeControls(c.text), c.controls);
        EXPECT_EQ(isokit::tool::escapeName(c.text), c.listed);
        EXPECT_EQ(isokit::tool::quote(c.text), "'" + c.controls + "'");
    }
    // In a single-byte character set the bytes 0x80..0x9F are the C1 controls.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    EXPECT_EQ(isokit::tool::escapeControls("a\x9b\xe9"), "a\\x9b\xe9");
}

}  // namespace
