#include "app/report_line.h"

#include <algorithm>
#include <array>

#include "app/text_output.h"
#include "platform/program_text.h"

namespace quarvel {

const char16_t* const MachineKindLabels[kMachineKindCount] = {
    u"?", u"Native", u"32-bit", u"IA64", u"64-bit"};

namespace {

// The labels and the separator in the native text type, made once, so that
// a report line converts nothing but its path on its way out.
struct NativeTexts {
  NativeTexts() {
    for (std::size_t i = 0; i < labels.size(); ++i) {
      labels[i] = platform::ProgramText(MachineKindLabels[i]);
    }
  }
  std::array<platform::NativeString, kMachineKindCount> labels;
  platform::NativeString separator = platform::Ascii("  ");
  platform::NativeString line_end = platform::Ascii("\r\n");
};

const NativeTexts& Texts() {
  static const NativeTexts texts;
  return texts;
}

// The path and the separator go out before `verdict` is asked, so that a
// failure there leaves the line unfinished.
template <typename Verdict>
void WriteReportLine(const platform::NativeString& path, Verdict verdict) {
  const NativeTexts& texts = Texts();
  TextOutput& output = StandardOutput();
  output.WriteString(path);
  output.WriteString(texts.separator);
  TMachineKind kind = verdict();
  output.WriteString(texts.labels[static_cast<std::size_t>(kind)]);
  output.EndLine();
  OutputCheck();
}

}  // namespace

void ReportFile(const platform::NativeString& path,
                const platform::ListedFile* listed) {
  WriteReportLine(path, [&] { return GetMachineKind(path, listed); });
}

std::size_t MostReportLineBytes(const platform::NativeString& path) {
  const NativeTexts& texts = Texts();
  TextOutput& output = StandardOutput();
  std::size_t longest = 0;
  for (const platform::NativeString& label : texts.labels) {
    longest = std::max(longest, output.EncodedSize(label));
  }
  return output.EncodedSize(path) + output.EncodedSize(texts.separator) +
         longest + output.EncodedSize(texts.line_end);
}

void ReportProbed(const platform::NativeString& path,
                  const ProbeOutcome& outcome) {
  WriteReportLine(path, [&] { return VerdictOf(path, outcome); });
}

}  // namespace quarvel
