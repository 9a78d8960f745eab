// Article sources: UTF-8 text, one source line per screen line, with {XX}
// attribute marks (two hex digits) and {{ for a literal brace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/qvbuild/problems.h"
#include "tools/qvbuild/screen.h"

namespace qvbuild {

// Writes one source line into row `row` of out. Returns the fault, if any,
// as a message without the file and line.
std::optional<std::string> convert_article_line(std::string_view source, ScreenText& out, int row);

// Splits a source file into lines (LF or CR LF, a final line end optional,
// a leading byte-order mark ignored) and converts each one. Faults are
// reported as path:line.
ScreenText convert_article(std::string_view text, const std::string& path, Problems& problems);

}  // namespace qvbuild
