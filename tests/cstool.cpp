/*
 * Runs cstool on the given bytes and reshapes the first line it prints into the preview's form:
 * the mnemonic, then four spaces and the operands.
 */
#include "cstool.h"

#include <cstdio>
#include <stdexcept>

std::string cstool_preview(const std::string& mode, const std::string& hex, uint64_t address)
{
    char addr[32];
    std::snprintf(addr, sizeof addr, "%llx", static_cast<unsigned long long>(address));
    std::string command = "cstool " + mode + " " + hex + " " + addr + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run cstool");
    char line[512] = {0};
    bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    // Drains the rest of the output so cstool can finish writing before pclose waits for it.
    while (std::fgetc(pipe) != EOF) {}
    pclose(pipe);
    std::string text = got ? line : "";
    // A line starting with ERROR means cstool decoded nothing.
    if (text.rfind("ERROR", 0) == 0) return "无法解析";
    // "  1000  fd 7b bf a9  stp\tx29, x30, [sp, #-0x10]!\n"
    size_t start = text.find_first_not_of(' ');
    // Fields are split by two spaces: in the sample line, bytes_at ends "1000" and insn_at ends
    // "fd 7b bf a9".
    size_t bytes_at = text.find("  ", start);
    size_t insn_at = text.find("  ", bytes_at + 2);
    if (start == std::string::npos || bytes_at == std::string::npos || insn_at == std::string::npos)
        throw std::runtime_error("unexpected cstool output: " + text);
    std::string insn = text.substr(insn_at + 2);
    while (!insn.empty() && (insn.back() == '\n' || insn.back() == '\r')) insn.pop_back();
    size_t tab = insn.find('\t');
    // Without a tab, npos takes the whole text as the mnemonic.
    std::string mnemonic = insn.substr(0, tab);
    std::string operands = tab == std::string::npos ? "" : insn.substr(tab + 1);
    return operands.empty() ? mnemonic : mnemonic + "    " + operands;
}
