// Expected instruction texts from Capstone's own command-line tool, so that
// the preview is checked against something other than itself.
#pragma once

#include <cstdint>
#include <string>

// mode is "arm64" or "thumb"; hex the instruction bytes ("fd7bbfa9").
// Returns the first instruction as the preview shows it (mnemonic, then four
// spaces and the operands when there are any), or "无法解析" when cstool
// decodes nothing.
std::string cstool_preview(const std::string& mode, const std::string& hex, uint64_t address);
