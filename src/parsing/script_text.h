// A test script as the job reads it, once: its bytes, their text, its lines
// as the parser keeps them, its line end and the source reader's statements
// of those lines. The job's input check makes it, and the parse, the
// recording, the repairer and the writer all work from this one value, so
// that a script saved anew while the job runs changes nothing of what the
// job performs.
//
// The script is read as Python reads a source file: UTF-8 (a byte order
// mark at the start allowed), unless a coding declaration on its first or
// second line says otherwise. A declaration that Python takes for UTF-8 is
// read as such; any other one is refused, since the job types and matches
// texts as UTF-8 and would read the script otherwise than Python does.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "parsing/python_source.h"
#include "parsing/script_layout.h"

namespace brannic {

struct ScriptText {
  std::string path;   // as given
  std::string bytes;  // the file's whole content, as read
  std::string text;   // the decoded text (UTF-8, without the byte order mark)
  // The lines as the parser keeps them: a line ends at "\n", "\r\n" or a
  // lone "\r" and is kept with one "\n" (the last one without, when the
  // file does not end with a line end). The byte order mark stays on the
  // first line.
  std::vector<std::string> lines;
  // The script's own line end ("\n", "\r\n" or "\r"): that of its first
  // line, "\n" when it has none. The repaired script is written with it.
  std::string lineEnd = "\n";
  // The source reader's statements of `lines`.
  pysource::Source source;
  // The layout of `lines` and `source`, made once with them: every reader
  // of the script's roles, test cases and quits reads it.
  ScriptLayout layout;
};

// Sets the script's statement reading and its layout from its lines.
void readStatementsAndLayout(ScriptText& script);

// Reads the script at `path` (a regular file: a FIFO or a device is refused
// before it is read, see readRegularFileBytes) and makes its ScriptText.
// The errors of the file's reading, then those of scriptTextOf.
ScriptText readScriptText(const std::string& path);

// The ScriptText of bytes read from `path`. ValueError for a coding
// declaration that Python does not read as UTF-8 (naming the file and the
// line); UnicodeDecodeError for bytes that are not UTF-8, its reason naming
// the file, the line and the column and saying to save the script as UTF-8.
ScriptText scriptTextOf(const std::string& path, std::string bytes);

// A coding declaration as Python finds it: on the first line, or on the
// second when the first holds nothing but blanks or a comment; a comment
// alone on its line that holds "coding:" or "coding=" and a name.
struct CodingDeclaration {
  std::size_t line = 0;  // 0-based
  std::string name;      // as written
};
std::optional<CodingDeclaration> codingDeclaration(const std::vector<std::string>& lines);

// Whether Python reads a source file declared with the encoding `name` as
// UTF-8 ("utf-8", "UTF8", "utf_8", "utf-8-unix", ...).
bool declaresUtf8(const std::string& name);

// Splits text into lines the way a text-mode read does: a line ends at
// "\n", "\r\n" or a lone "\r", and is kept with a single "\n".
std::vector<std::string> splitScriptLines(const std::string& text);

}  // namespace brannic
