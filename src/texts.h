// Every text the tool writes, byte for byte. Lines of the reports stand in
// the order the reports show them; a line with a value is split around it,
// and the comment shows the whole line with its conversion.
#pragma once

#include <string_view>

namespace texts {

// ---- Console ----
inline constexpr std::string_view kPrompt = "请输入SO文件路径（例如: /sdcard/a.so）: ";
inline constexpr const char* kFailureFormat = "错误: %s (原因: %s)\n";
inline constexpr const char* kNoErrorReason = "Success";  // the reason for error number 0
inline constexpr const char* kInputFailed = "输入失败";
inline constexpr std::string_view kUserStorageSdcard = "/sdcard/";
inline constexpr std::string_view kUserStorageStorage = "/storage/";
inline constexpr std::string_view kPathWarning = "警告: 路径可能不可访问（非用户目录）\n";
// Just before the completion lines, when the tables were read through the
// dynamic segment because the section header table was unusable.
inline constexpr std::string_view kDynamicViewsHint = "提示: 节头表不可用，已从动态段读取符号和重定位\n";
// In its place when the file was read as a memory image.
inline constexpr std::string_view kMemoryImageHint =
    "提示: 节头表不可用，已按内存映像读取动态段；偏移为映像中的位置（运行时地址 = 基址 + 偏移）\n";
// In its place for a file read through a dynamic segment it was searched
// for, its own headers leading to none (a dump whose headers a protector
// wiped): "提示: 文件没有可用的ELF头（或: 程序头表），已按在文件偏移 0x%lx
// 找到的动态段按内存映像读取；…".
inline constexpr std::string_view kWipedDumpHintNoHeader = "提示: 文件没有可用的ELF头";
inline constexpr std::string_view kWipedDumpHintNoProgramHeaders = "提示: 文件没有可用的程序头表";
inline constexpr std::string_view kWipedDumpHintAt = "，已按在文件偏移 0x";
inline constexpr std::string_view kWipedDumpHintAfter =
    " 找到的动态段按内存映像读取；偏移为转储中的位置（运行时地址 = 基址 + 偏移）\n";
// In place of the last when the array's neighbours gave a file's layout:
// "…找到的动态段按文件布局读取（数据段的地址比其位置高 0x%lx）".
inline constexpr std::string_view kWipedDumpHintAsFile = " 找到的动态段按文件布局读取（数据段的地址比其位置高 0x";
inline constexpr std::string_view kWipedDumpHintAsFileAfter = "）\n";
// In their place when the dynamic segment's symbol or string table lies in
// no segment, so that nothing is listed.
inline constexpr std::string_view kTablesUnplacedHint =
    "提示: 节头表不可用，动态段给出的符号表或字符串表地址不在任何段中（可能是加载器改写过的运行时地址，无法从文件推定其基址），因此没有列出符号\n";
// When a usable section table names no ".dynsym" or no ".dynstr" but the
// dynamic segment names both: the count of its symbols between the two.
inline constexpr std::string_view kTablesOnlyInDynamicSegmentHintBefore =
    "提示: 节头表中没有.dynsym或.dynstr，但动态段列出了";
inline constexpr std::string_view kTablesOnlyInDynamicSegmentHintAfter =
    "个符号（节名可能被改写，或这是内存转储）；把副本中的e_shoff、e_shnum、e_shstrndx置0，即可从动态段读取\n";
// Before the failure line of a file searched for its dynamic segment (its
// own headers leading to none) whose array was found but gives the
// addresses of a file's layout, which no program header places:
// "提示: 在文件偏移 0x%lx 找到的动态段…".
inline constexpr std::string_view kWipedFileLayoutHintBefore = "提示: 在文件偏移 0x";
inline constexpr std::string_view kWipedFileLayoutHintAfter =
    " 找到的动态段给出的是文件布局的地址（数据段比其位置高出整页），程序头表又不可用，无法推定各段的位置，因此没有按内存映像读取\n";
// Before "读取节头表失败" or "读取节名字符串表失败" when a copy with the
// section table's header fields zeroed would be read through its dynamic
// segment to the end of the run.
inline constexpr std::string_view kMemoryDumpHint =
    "提示: 这可能是内存转储的SO（节头表不在转储中）；把副本中的e_shoff、e_shnum、e_shstrndx置0，即可从动态段读取\n";
// Before "无法创建正常输出文件" or "无法创建错误输出文件" when storage refuses
// (EACCES, EPERM), or is mounted read-only (EROFS).
inline constexpr std::string_view kStoragePermissionHint =
    "提示: 没有写入共享存储的权限，终端应用需要存储权限（Termux中请运行 termux-setup-storage）\n";
inline constexpr std::string_view kReadOnlyStorageHint =
    "提示: 共享存储当前以只读方式挂载，无法写入报告；请在存储可写时再运行\n";
// Before "无法打开SO文件" when the path opens without its surrounding quotes
// or trailing spaces and tabs.
inline constexpr std::string_view kPathQuotesHint = "提示: 去掉路径两端的引号或末尾的空格后可以打开该文件\n";
// When the line as typed did not open and one of its readings did (a CR of
// a CRLF paste, blanks at either end, surrounding quotes, "\ " for a
// space): "提示: 输入的路径按原样无法打开，已读取 %s\n", the path escaped
// as the lists of paths show names.
inline constexpr std::string_view kReadAsHintBefore = "提示: 输入的路径按原样无法打开，已读取 ";
// Before "无法打开SO文件" for a line with nothing in it.
inline constexpr std::string_view kNothingTypedHint =
    "提示: 没有输入路径；请输入SO文件的完整路径，例如 /sdcard/Download/libfoo.so\n";
// For /proc/PID/... when there is no such process.
inline constexpr std::string_view kNoSuchProcessHint =
    "提示: 没有这个进程（进程号不存在，或进程已退出）；请用 su -c 'pidof 包名' 查看正在运行的进程号\n";
// For a path with a drive letter or backslashes.
inline constexpr std::string_view kWindowsPathHint =
    "提示: 这像是Windows的路径；手机上的路径用 / 分隔，例如 /sdcard/Download/libfoo.so\n";
// For "~/...", which no shell expanded.
inline constexpr std::string_view kHomeFolderHint =
    "提示: 本工具不展开 ~（它不知道主目录在哪里）；请输入完整路径，例如Termux主目录中的 /data/data/com.termux/files/home/libfoo.so\n";
// For a line with a control byte in it (a Tab, an arrow key's escape):
// "提示: 输入中含有控制字符（如Tab、方向键）: %s\n", the line escaped.
inline constexpr std::string_view kControlByteHintBefore = "提示: 输入中含有控制字符（如Tab、方向键）: ";
// When the typed line was longer than the 255 bytes read: first of the
// hints, before the failure line of a path that does not open and before
// the other hints of a run that opened something else.
inline constexpr std::string_view kPathCutHint =
    "提示: 输入超过255字节，路径只取了前255字节；请换用更短的路径，或先建一个指向它的符号链接（ln -s '长路径' ~/短名），再输入链接的完整路径\n";
// Before "无法创建正常输出文件" or "无法创建错误输出文件" when the report
// directory does not exist (ENOENT), as on a PC.
inline constexpr std::string_view kReportDirectoryMissingHint =
    "提示: 报告目录 /sdcard/ 不存在（本工具不会创建它）；在电脑上请用 bash scripts/run.sh 运行，它把报告写到 run/sdcard/\n";
// First after a complete run of a library for a machine other than ARM
// and ARM64: "提示: 这是%s的库（e_machine %u），…", the name from
// kMachineNames, or kMachineNameUnknown.
inline constexpr std::string_view kOtherMachineHintBefore = "提示: 这是";
inline constexpr std::string_view kOtherMachineHintNumber = "的库（e_machine ";
inline constexpr std::string_view kOtherMachineHintAfter =
    "），不是ARM或ARM64的；报告中的操作码是把它的字节按ARM解码的结果，并非它的指令\n";
struct machine_name {
    unsigned number;  // e_machine
    std::string_view name;
};
inline constexpr machine_name kMachineNames[] = {
    {0, "未指定机器"}, {3, "x86"},   {8, "MIPS"},      {20, "PowerPC"}, {21, "PowerPC64"}, {22, "s390"},
    {43, "SPARC V9"},  {50, "IA-64"}, {62, "x86-64"}, {243, "RISC-V"}, {258, "LoongArch"},
};
inline constexpr std::string_view kMachineNameUnknown = "其他机器";
// In place of the memory image's hint for a library read out of a running
// process: "提示: 已从进程 %s 的内存读取 %s（基址 0x%lx）；…".
inline constexpr std::string_view kProcessReadHintBefore = "提示: 已从进程 ";
inline constexpr std::string_view kProcessReadHintProcess = " 的内存读取 ";
inline constexpr std::string_view kProcessReadHintBase = "（基址 0x";
inline constexpr std::string_view kProcessReadHintAfter = "）；偏移为映像中的位置，运行时地址 = 基址 + 偏移\n";
// Right after it, for an image whose headers a protector wiped in memory:
// "提示: 该映像在内存中的ELF头已被抹去，ELF头和程序头表取自 %s[（文件偏移 0x%lx）]\n"
// (the offset when the library does not start the file, as in an APK), or
// "提示: 该映像在内存中的ELF头已被抹去，已按在 0x%lx 找到的动态段读取\n".
inline constexpr std::string_view kWipedHintBefore = "提示: 该映像在内存中的ELF头已被抹去，";
inline constexpr std::string_view kWipedHintFromFile = "ELF头和程序头表取自 ";
inline constexpr const char* kWipedHintFileOffset = "（文件偏移 0x%lx）";
inline constexpr std::string_view kWipedHintFromDynamicBefore = "已按在 0x";
inline constexpr std::string_view kWipedHintFromDynamicAfter = " 找到的动态段读取";
// Right after the line naming the file, for an image whose header page
// anonymous memory replaced: that page's bytes are the file's.
inline constexpr std::string_view kReplacedPageHint =
    "提示: 该映像在内存中的首页已被匿名内存替换，这一页的字节取自同一文件\n";
// After the hint on how the tables were found, for a file read at its own
// layout whose listed records lie elsewhere in memory than at their file
// offsets: "提示: 函数在内存中的位置 = 文件偏移 + 0x%lx，引用位置 = …（…）".
inline constexpr std::string_view kShiftHintBefore = "提示: ";
inline constexpr std::string_view kShiftFunctions = "函数在内存中的位置 = 文件偏移 ";
inline constexpr std::string_view kShiftFunctionsBySegment = "函数在内存中的位置与文件偏移之差因段而异";
inline constexpr std::string_view kShiftSeparator = "，";
inline constexpr std::string_view kShiftPlaces = "引用位置 = 文件偏移 ";
inline constexpr std::string_view kShiftPlacesBySegment = "引用位置与文件偏移之差因段而异";
inline constexpr const char* kShiftPlus = "+ 0x%lx";
inline constexpr const char* kShiftMinus = "- 0x%lx";
inline constexpr std::string_view kShiftHintAfter =
    "（Frida、GameGuardian等按 基址 + 偏移 定位时请用内存中的位置）\n";
inline constexpr std::string_view kDoneLines =
    "解析完成：\n"
    "  正常符号已保存至 /sdcard/vadrek.txt\n"
    "  无法计算偏移的符号已保存至 /sdcard/vadrelerror.txt\n";
// Before the write failure lines of reports that lost bytes or could not be
// put in place: that storage is full (ENOSPC, EDQUOT), then that the
// earlier run's reports were kept (left out once one of them was replaced).
// Also before "无法创建正常输出文件" or "无法创建错误输出文件" for a full storage.
inline constexpr std::string_view kStorageFullHint =
    "提示: 存储空间已满（或已用完配额），请清理出空间后再运行\n";
inline constexpr std::string_view kReportsKeptHint =
    "提示: 本次的报告没有完整保存，已删除；之前的报告（如有）保持原样，没有被替换\n";
// Last of a complete run: what the reports hold, one count a report's
// part, "报告内容: 函数 %lu 个，无法计算偏移的函数 %lu 个，重定位 %lu 个，初始化函数
// %lu 个，…，本地函数 %lu 个\n".
inline constexpr std::string_view kCountLineBefore = "报告内容: ";
inline constexpr std::string_view kCountFunctions = "函数 ";
inline constexpr std::string_view kCountUncomputable = "无法计算偏移的函数 ";
inline constexpr std::string_view kCountRelocations = "重定位 ";
// Then the third report's sections, in its order.
inline constexpr std::string_view kCountInitializers = "初始化函数 ";
inline constexpr std::string_view kCountJniNatives = "JNI本地方法 ";
inline constexpr std::string_view kCountImportSlots = "PLT导入槽 ";
inline constexpr std::string_view kCountWeakFunctions = "弱函数 ";
inline constexpr std::string_view kCountVariables = "导出变量 ";
inline constexpr std::string_view kCountLocalFunctions = "本地函数 ";
inline constexpr std::string_view kCountUnit = " 个";
inline constexpr std::string_view kCountSeparator = "，";
inline constexpr const char* kNormalReportWriteFailed = "写入正常输出文件失败";
inline constexpr const char* kErrorReportWriteFailed = "写入错误输出文件失败";
inline constexpr const char* kHiddenReportWriteFailed = "写入隐藏符号输出文件失败";
// A run that could not read all of a table it lists (a read error; an
// unreadable page of a process; a process gone), after the hint that says
// which: the reports hold only what was read.
inline constexpr const char* kReadIncomplete = "读取不完整，报告缺少部分内容";
inline constexpr std::string_view kProcessExitedHint =
    "提示: 进程在读取期间已退出，报告只含退出前读到的部分；请在进程运行时重新读取\n";
// In its place when the process had exited before the reports were
// created: before or while its maps and memory were searched for the
// image, or its headers read. The reports of an earlier run are left as
// they were.
inline constexpr std::string_view kProcessExitedBeforeReportsHint =
    "提示: 进程已退出（或在查找、读取映像期间退出），没有写入报告；请在进程运行时重新读取\n";
inline constexpr std::string_view kUnreadablePagesHint =
    "提示: 映像中有无法读取的页（未映射或已解除映射），其中的表没有读全\n";

// ---- Loader failures, in the order of the loading steps ----
// The opener's failures are arrays, each one object at one address in the
// whole program, so that a hint tells which one a failure names by its
// text alone (a pointer to a literal may point at another copy of it).
inline constexpr char kOpenFailed[] = "无法打开SO文件";
// A library inside an archive (ARCHIVE!/ENTRY):
inline constexpr char kArchiveNoSuchEntry[] = "APK中找不到该文件";
inline constexpr char kArchiveDamaged[] = "APK文件格式错误";
inline constexpr char kArchiveUnsupportedMethod[] = "不支持的压缩方式";
inline constexpr char kArchiveInflateFailed[] = "解压失败";
inline constexpr char kArchiveNoMemory[] = "内存分配失败（解压）";
// A running process (/proc/PID/maps!/NAME):
inline constexpr char kProcessNoImage[] = "进程中找不到该ELF映像";
inline constexpr char kProcessAmbiguousImage[] = "进程中有多个该名称的ELF映像";
// Before "无法打开SO文件" when the process may not be read.
inline constexpr std::string_view kProcessPermissionHint =
    "提示: 读取其他应用的内存需要root权限（请在 su 下运行本工具）\n";
// Before "进程中找不到该ELF映像" when a mapping of that name starts with no
// ELF header.
inline constexpr std::string_view kProcessWipedHint =
    "提示: 进程中该名称的映射开头没有ELF头（可能已被抹去），不能作为映像读取；输入 /proc/PID/maps 可列出进程中的ELF映像\n";
// Before "进程中找不到该ELF映像" when the address lies inside a mapping
// without an ELF header, and the dynamic segment found there puts the
// image's start elsewhere: "…映像的起点是 %s/maps!/0x%lx\n", the process's
// directory and that start.
inline constexpr std::string_view kProcessImageElsewhereHint =
    "提示: 该地址不是映像的起点；按在其中找到的动态段，映像的起点是 ";
// Before "进程中找不到该ELF映像", and after the list of a bare maps path,
// when the look-up read as much of the process's memory as it may.
inline constexpr std::string_view kProcessLookupCutHint =
    "提示: 进程的映射太多，查找读完 256 MiB 内存后停止，其后的映像未查看\n";
// Likewise when the look-up read the headers of as many files behind wiped
// mappings as it may (kMaxRestores).
inline constexpr std::string_view kProcessRestoresCutHint =
    "提示: 进程中ELF头已被抹去的映射太多，查找从 4096 个文件读取ELF头后停止，其后的映射未查看\n";
// Before "进程中找不到该ELF映像" when no mapping of that name is wiped, but
// mappings of other files (a library mapped out of an APK shows as the
// APK) start with no ELF header where their file holds one: their paths
// by address, "提示: …:" then " %s/maps!/0x%lx" each, then a line feed.
inline constexpr std::string_view kProcessWipedUnnamedHint =
    "提示: 进程中有库的映射开头没有ELF头（可能已被抹去，如从APK中映射的库），无法读出其名称；可用起始地址指定:";
// Before "进程中有多个该名称的ELF映像": the paths that name each, by address.
inline constexpr std::string_view kProcessAmbiguousHint = "提示: 请用起始地址指定其中一个:";
inline constexpr std::string_view kProcessAmbiguousHintEach = " ";
inline constexpr const char* kHeaderReadFailed = "读取ELF头部失败";
inline constexpr const char* kNotElf = "不是ELF文件";
// After "不是ELF文件" for an archive typed without its entry (bare, or an
// archive inside one): the hint, then up to kArchiveHintNames whole paths
// of the libraries in it, one a line, indented.
inline constexpr std::string_view kArchiveHint =
    "提示: 这是APK/ZIP文件，请用 路径!/条目 指定其中的库，例如:\n";
inline constexpr std::string_view kArchiveHintIndent = "  ";
// A byte of an entry name that the hint does not show as it is (C0 and C1
// controls, DEL, bytes that are not UTF-8).
inline constexpr const char* kArchiveHintEscapedByte = "\\x%02x";
inline constexpr size_t kArchiveHintNames = 20;
// Then, or in its place, up to kArchiveHintNames archives inside it whose
// libraries are not listed, one a line, indented likewise.
inline constexpr std::string_view kArchiveInnerHint =
    "提示: 以下APK/ZIP中的库未在此列出（太大，或在更深一层）；输入它的路径可列出其中的库，或在其后加上 !/lib/ABI/库名.so 直接指定:\n";
// In place of both when it offers neither.
inline constexpr std::string_view kArchiveNoLibraryHint = "提示: 这是APK/ZIP文件，但其中没有库（.so文件）\n";
// In place of all three for an archive that already lies four archives deep.
inline constexpr std::string_view kArchiveTooDeepHint =
    "提示: 这是APK/ZIP文件，但已套在4层压缩包中，不能再打开其中的条目（最多4层）\n";
// After "不是ELF文件" for /proc/PID/maps itself: up to kProcessMapsHintNames
// of the process's ELF images (the app's own first), one a line,
// "  PATH（基址 0x%lx）", then how many more there are.
inline constexpr std::string_view kProcessMapsHint =
    "提示: 这是进程的内存映射表，请用 路径!/名称 指定其中的ELF映像，例如:\n";
inline constexpr std::string_view kProcessMapsHintBase = "（基址 0x";
inline constexpr std::string_view kProcessMapsHintAfter = "）\n";
// In its place for an image whose headers were wiped in memory (read
// through those of its file): "  PATH（基址 0x%lx，ELF头已被抹去）".
inline constexpr std::string_view kProcessMapsHintWipedAfter = "，ELF头已被抹去）\n";
inline constexpr size_t kProcessMapsHintNames = 300;
inline constexpr const char* kProcessMapsHintLeftOut = "  （另有 %zu 个ELF映像未列出）\n";
// After the failure line of a line that did not open, on standard error,
// the paths that, typed back as they stand, open, one a line, indented as
// above: a near miss of ARCHIVE!/ENTRY ("!" without "/", no "!", "\!"), or
// a 32-bit library's 64-bit twin.
inline constexpr std::string_view kOfferedPathsHint = "提示: 要输入的可能是:\n";
// An entry that the archive does not hold: up to kArchiveHintNames of its
// libraries, the nearest names first.
inline constexpr std::string_view kNearEntriesHint = "提示: 压缩包中没有该条目；其中的库（名称最接近的在前）:\n";
// A directory: up to kDirectoryHintNames of its libraries, in name order,
// then how many more; of at most kDirectoryHintEntries entries read.
inline constexpr std::string_view kDirectoryHint = "提示: 这是目录，请输入其中的库，例如:\n";
inline constexpr std::string_view kDirectoryNoLibraryHint = "提示: 这是目录，其中没有库（.so文件）\n";
inline constexpr size_t kDirectoryHintNames = 20;
inline constexpr size_t kDirectoryHintEntries = 4096;
inline constexpr const char* kDirectoryHintLeftOut = "  （另有 %zu 个库未列出）\n";
inline constexpr const char* kDirectoryHintCut = "  （目录太大，只看了前 %zu 项）\n";
// An image name the process does not map: up to kProcessNearNames of the
// names it does, the nearest first.
inline constexpr std::string_view kProcessNearNamesHint = "提示: 进程中名称相近的ELF映像:\n";
inline constexpr size_t kProcessNearNames = 5;
inline constexpr const char* kNot64Bit = "仅支持64位SO";
inline constexpr const char* kSectionTableNoMemory = "内存分配失败（节头表）";
inline constexpr const char* kSectionTableReadFailed = "读取节头表失败";
inline constexpr const char* kSectionNamesNoMemory = "内存分配失败（节名字符串表）";
inline constexpr const char* kSectionNamesReadFailed = "读取节名字符串表失败";
// A file searched for its dynamic segment whose array gives no layout that
// places its segments, though its section table loaded.
inline constexpr const char* kSegmentsUnplaced = "无法推定各段的位置";
// In place of the section table's lines for an image in a running process,
// which has none: its dynamic segment is empty (a protector cleared it,
// reason Success) or did not read (an unmapped page, the read's reason).
inline constexpr const char* kProcessDynamicUnread = "映像的动态段没有指明符号表和字符串表，或无法读取";
inline constexpr const char* kNormalReportCreateFailed = "无法创建正常输出文件";
inline constexpr const char* kErrorReportCreateFailed = "无法创建错误输出文件";
inline constexpr const char* kHiddenReportCreateFailed = "无法创建隐藏符号输出文件";

// Name of a section whose name lies outside the name table.
inline constexpr const char* kUnknownSectionName = "unknown";

// ---- Instruction preview ----
inline constexpr const char* kPreviewBadOffset = "偏移无效";
inline constexpr const char* kPreviewReadFailed = "读取失败";
inline constexpr const char* kPreviewUndecodable = "无法解析";
inline constexpr std::string_view kPreviewSeparator = "    ";

// ---- Normal report: report header ----
inline constexpr std::string_view kReportTitle = "===== SO解析结果 =====\n";
inline constexpr std::string_view kReportFilePrefix = "文件: ";      // "文件: %s\n"
inline constexpr std::string_view kReportMachinePrefix = "架构: ";   // "架构: %s\n"
inline constexpr std::string_view kMachineArm64 = "ARM64";
inline constexpr std::string_view kMachineArm = "ARM";
inline constexpr std::string_view kMachineUnknown = "未知";
inline constexpr std::string_view kReportType = "类型: 共享库\n\n";

// ---- Error report header ----
inline constexpr std::string_view kErrorReportTitle = "===== 无法计算偏移的内部符号 =====\n";
// "来源文件: %s\n\n", filled with "未知" in every run.
inline constexpr std::string_view kErrorReportSourcePrefix = "来源文件: ";
inline constexpr std::string_view kErrorReportSourceValue = "未知";
inline constexpr std::string_view kErrorReportSourceSuffix = "\n\n";

// ---- Function listing ----
inline constexpr std::string_view kFunctionHeading = "===== 内部动态函数符号 =====\n";
inline constexpr std::string_view kFunctionNamePrefix = "函数名: ";          // "函数名: %s\n"
inline constexpr std::string_view kFunctionOffsetPrefix = "  偏移: 0x";       // "  偏移: 0x%lx\n"
inline constexpr std::string_view kArm64OpcodePrefix = "  ARM (64)操作码: ";  // "  ARM (64)操作码: %s\n"
inline constexpr std::string_view kThumbOpcodePrefix = "  Thumb操作码: ";     // "  Thumb操作码: %s\n"
inline constexpr std::string_view kSizePrefix = "  大小: ";                   // "  大小: %ld字节\n\n"
inline constexpr std::string_view kSizeSuffix = "字节\n\n";

// ---- Error report: uncomputable function record ----
// "函数名: %s\n" as above, then:
inline constexpr std::string_view kUncomputableStatus = "  状态: 内部符号但无法计算偏移\n";
// then "  大小: %ld字节\n\n" as above.

// ---- Relocation listing ----
// No line feed at its end: the next record starts on the line of the number.
inline constexpr std::string_view kRelocationBanner = "\nBY:DORVANEK\nQQ:0000000000";
inline constexpr std::string_view kExternalNamePrefix = "外部符号: ";                    // "外部符号: %s\n"
inline constexpr std::string_view kExternalOffsetPrefix = "  在当前SO中的引用位置偏移: 0x";  // "  在当前SO中的引用位置偏移: 0x%lx\n"
// then the two opcode lines as in the function record, then:
inline constexpr std::string_view kRelocationTypePrefix = "  重定位类型: ";  // "  重定位类型: %ld\n\n"
inline constexpr std::string_view kRelocationTypeSuffix = "\n\n";
inline constexpr std::string_view kNoRelocations = "未找到外部符号重定位信息\n";

// ---- Third report ----
// The header: the report header's first three lines, its type line, then
// "说明: %s\n" for each console line on where the offsets lie (the text
// after its "提示: "), then an empty line.
inline constexpr std::string_view kHintPrefix = "提示: ";
inline constexpr std::string_view kHiddenReportType = "类型: 共享库\n";
inline constexpr std::string_view kHiddenNotePrefix = "说明: ";
inline constexpr std::string_view kHiddenHeaderEnd = "\n";
// Every section: its title, then its records, each followed by an empty
// line, or in their place the line below and an empty line.
inline constexpr std::string_view kHiddenNothing = "（无）\n\n";
inline constexpr std::string_view kHiddenRecordEnd = "\n";
// A target whose file offset cannot be computed: "  偏移: 无法计算\n", no
// previews.
inline constexpr std::string_view kHiddenOffsetUncomputable = "  偏移: 无法计算\n";
// Initializers: "入口: %s\n" (a name, or an array's "%s[%ld]"), then
// "  偏移: 0x%lx\n" and the two opcode lines as in the function record.
inline constexpr std::string_view kInitializerHeading = "===== 初始化函数 =====\n";
inline constexpr std::string_view kEntryPrefix = "入口: ";
inline constexpr std::string_view kEntryPreinitArray = ".preinit_array";
inline constexpr std::string_view kEntryInit = "DT_INIT";
inline constexpr std::string_view kEntryInitArray = ".init_array";
inline constexpr std::string_view kEntryFiniArray = ".fini_array";
inline constexpr std::string_view kEntryFini = "DT_FINI";
inline constexpr std::string_view kEntryJniOnLoad = "JNI_OnLoad";
inline constexpr std::string_view kEntryJniOnUnload = "JNI_OnUnload";
inline constexpr std::string_view kEntryIndexBefore = "[";
inline constexpr std::string_view kEntryIndexAfter = "]";
// JNI natives: "方法: %s\n", "  签名: %s\n" (an export's only when its
// name carries the overload part, then in parentheses), "  来源: 导出 %s\n"
// or "  来源: 注册表 0x%lx[%ld]\n", then the offset and opcode lines, or
// "  偏移: 导入 %s\n" for an imported fnPtr.
inline constexpr std::string_view kJniHeading = "===== JNI本地方法 =====\n";
inline constexpr std::string_view kMethodPrefix = "方法: ";
inline constexpr std::string_view kMethodClassSeparator = ".";
inline constexpr std::string_view kSignaturePrefix = "  签名: ";
inline constexpr std::string_view kSourceExportPrefix = "  来源: 导出 ";
inline constexpr std::string_view kSourceTablePrefix = "  来源: 注册表 0x";
inline constexpr std::string_view kImportedTargetPrefix = "  偏移: 导入 ";
// PLT import slots: "导入: %s\n", "  槽偏移: 0x%lx\n" (or "  槽偏移: 无法计算\n").
inline constexpr std::string_view kImportSlotHeading = "===== PLT导入槽 =====\n";
inline constexpr std::string_view kImportPrefix = "导入: ";
inline constexpr std::string_view kSlotOffsetPrefix = "  槽偏移: 0x";
inline constexpr std::string_view kSlotOffsetUncomputable = "  槽偏移: 无法计算\n";
// Weak functions: the function record; one whose offset cannot be
// computed: "函数名: %s\n", "  偏移: 无法计算\n", "  大小: %ld字节\n\n".
inline constexpr std::string_view kWeakFunctionHeading = "===== 弱函数 =====\n";
// Exported variables: "变量名: %s\n", "  偏移: 0x%lx\n" (or "  偏移: 无文件数据\n",
// "  偏移: 线程局部 0x%lx\n", "  偏移: 无法计算\n"), "  大小: %ld字节\n\n".
inline constexpr std::string_view kVariableHeading = "===== 导出变量 =====\n";
inline constexpr std::string_view kVariableNamePrefix = "变量名: ";
inline constexpr std::string_view kVariableNoFileData = "  偏移: 无文件数据\n";
inline constexpr std::string_view kVariableThreadLocalPrefix = "  偏移: 线程局部 0x";
// Local functions: "函数名: %s\n", "  来源: .symtab\n" or
// "  来源: .gnu_debugdata\n", "  还原名: %s\n" for a C++ name that
// demangles, then the offset and opcode lines (or "  偏移: 无法计算\n") and
// "  大小: %ld字节\n\n". A table that could not be read: one line of why,
// then an empty line, after the records.
inline constexpr std::string_view kLocalFunctionHeading = "===== 本地函数符号 =====\n";
inline constexpr std::string_view kLocalSourceSymtab = "  来源: .symtab\n";
inline constexpr std::string_view kLocalSourceDebugdata = "  来源: .gnu_debugdata\n";
inline constexpr std::string_view kDemangledPrefix = "  还原名: ";
inline constexpr std::string_view kSymtabDamaged = "（.symtab 已损坏或超出文件范围，无法读取）\n\n";
inline constexpr std::string_view kSymtabTooLarge = "（.symtab 超过 1048576 项或其字符串表超过 16 MiB，未读取）\n\n";
inline constexpr std::string_view kSymtabNoMemory = "（内存不足，无法读取 .symtab）\n\n";
inline constexpr std::string_view kDebugdataUnreadable = "（.gnu_debugdata 超出文件范围或超过 16 MiB，未读取）\n\n";
inline constexpr std::string_view kDebugdataTooLarge = "（.gnu_debugdata 解压后超过 16 MiB，已停止解压）\n\n";
inline constexpr std::string_view kDebugdataDecoderTooLarge = "（.gnu_debugdata 解压需要超过 32 MiB 内存，未解压）\n\n";
inline constexpr std::string_view kDebugdataCutShort = "（.gnu_debugdata 的 xz 数据不完整）\n\n";
inline constexpr std::string_view kDebugdataCorrupt = "（.gnu_debugdata 不是有效的 xz 数据或校验失败）\n\n";
inline constexpr std::string_view kDebugdataNoMemory = "（内存不足，无法读取 .gnu_debugdata）\n\n";
inline constexpr std::string_view kDebugdataNotElf = "（.gnu_debugdata 解压后不是 ELF 文件）\n\n";
inline constexpr std::string_view kDebugdataNot64Bit = "（.gnu_debugdata 解压后是 32 位 ELF 文件）\n\n";
inline constexpr std::string_view kDebugdataTableDamaged =
    "（.gnu_debugdata 中的 .symtab 已损坏或超出其范围，无法读取）\n\n";
inline constexpr std::string_view kDebugdataTableTooLarge =
    "（.gnu_debugdata 中的 .symtab 超过 1048576 项或其字符串表超过 16 MiB，未读取）\n\n";

inline constexpr std::string_view kLineEnd = "\n";

}  // namespace texts
