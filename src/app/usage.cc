#include "app/usage.h"

#include "app/text_output.h"
#include "app/version.h"
#include "platform/program_text.h"

namespace quarvel {
namespace {

// The name is the program's own, never the executable's file name. The texts
// after the labels all begin in column 16.
constexpr char16_t kProgramName[] = u"quarvel";
constexpr const char16_t* kLinesAfterTitle[] = {
    u"",
    u"Detect whether a Windows executable (.exe/.dll) is 32/64 bit.",
    u"",
    u"Usage:         quarvel <filespec> [options]",
    u"",
    u"filespec       File(s) to examine, may contain wildcards",
    u"",
    u"Options:",
    u"  /r  or  -r   Recurse subdirectories",
};

void EndLineAndCheck(TextOutput& output) {
  output.EndLine();
  OutputCheck();
}

}  // namespace

void ShowUsage() {
  TextOutput& output = StandardOutput();
  output.WriteString(platform::ProgramText(kProgramName));
  output.WriteChar(' ');
  output.WriteString(platform::ProgramText(kVersion));
  EndLineAndCheck(output);
  for (const char16_t* line : kLinesAfterTitle) {
    output.WriteString(platform::ProgramText(line));
    EndLineAndCheck(output);
  }
}

}  // namespace quarvel
