// The update launcher's texts (UTF-8 here; code page 936 when loaded).
#include "win/exports.h"
#include "windows.h"

// LoadText fetches these by number, and Fill puts its argument in place of the first "%s" only, so
// a second one in a text would be shown as it stands. Numbers 300 and 301 are never displayed:
// they are the option names that main.cpp hands to ParseOptions, so translating them would change
// the command line.
TL_STRING_TABLE(kStrings) = {
    {10, "ZY QFE Update Launcher"},
    {100, "将更新系统文件。\n\n这可能需要数秒钟。"},
    {101,
     "ZY Update Launcher 初始化时出错。\n无法在系统上找到必需的文件。\n\n请重新启动计算机，然后执行 %s "
     "文件夹下的 \"relaunch.exe\"。"},
    {102, "ZY Update Launcher 初始化时出错。\n\n请重新启动计算机，然后执行 %s 文件夹下的 \"relaunch.exe\"。\r\n"},
    {103, "无法更新计算机上的系统文件。\n\n请在相应的“语言环境”下执行更新程序。 "},
    {105, "操作系统不支持。\n\n请在支持的操作系统上执行此 Update Launcher。"},
    {106, "请确保运行 \"relaunch.exe\" 时具有“管理员”权限。"},
    {107, "ZY Update Launcher 初始化时出错。\n\n请首先完成 \"ZY Setup\"，然后执行 %s 文件夹下的 \"relaunch.exe\"。"},
    {109, "更新某些系统文件，必须安装 ServicePack %s。"},
    {200, "更新成功完成。\n立即重新启动 Windows 吗？"},
    {201,
     "无法在系统上找到必需的文件。\n\n请首先重新启动计算机，然后执行 %s 文件夹下的\"relaunch.exe\"。\n"
     "如果再次显示此信息，系统可能没有更新所必需的文件。"},
    {202, "无法更新计算机上的系统文件。\n\n请重新启动计算机，然后执行 %s 文件夹下的 \"relaunch.exe\"。"},
    {203, "必须重新启动计算机。\n\n请以手动方式重新启动 Windows 以便更新文件正确地运行。"},
    {204, "重新启动计算机时出错。\n\n请再次重新启动计算机。"},
    {300, "q"},
    {301, "f:"},
};
TL_RESOURCES(kStrings, nullptr, nullptr);
