#pragma once
// Texts as words of a POSIX shell command line, for scripts that must give a program exactly
// the bytes it was given before.
#include <string>
#include <string_view>

namespace text {

// `bytes` between single quotes, each single quote in it written as '\'' (close the quotes,
// a backslashed quote, open them again): the one form that every POSIX shell reads back as
// exactly these bytes, whatever they are. Inside single quotes nothing is special, so line
// feeds, "$(...)", backquotes, backslashes, double quotes and bytes that are not UTF-8 all
// stand for themselves. The empty text gives ''. A NUL byte cannot be part of a shell word;
// the caller keeps it out.
std::string shell_quoted(std::string_view bytes);

// `bytes` as they are when they are not empty and every byte is one that a shell takes
// literally outside quotes wherever it stands in a word (ASCII letters and digits and
// @ % + : , . / _ -), otherwise shell_quoted(bytes). For texts that people read and paste:
// "hook-idle" stays hook-idle, "a b" becomes 'a b'.
std::string shell_word(std::string_view bytes);

}  // namespace text
