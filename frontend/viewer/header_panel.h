// The lines of the viewer's header panel: the run conditions of a result file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/result/result_file.h"
#include "frontend/translator.h"

namespace kelvane::frontend {

// The nine lines of the header panel, the first of them empty; `phantomLength` in cm. The
// history count is `histories`, exactly, where the result's records give it (not 0), else the
// result file header's rounded count.
std::vector<std::string> HeaderPanelLines(const ResultHeader& header, double phantomLength = 40,
                                          std::int64_t histories = 0,
                                          const ui::Translator& tr = ui::SourceLanguage());

}  // namespace kelvane::frontend
