/*
 * Starts the console run, giving it the paths of its three report files.
 */
#include "soscan.h"

int main()
{
    return run_console("/sdcard/vadrek.txt", "/sdcard/vadrelerror.txt", "/sdcard/vadrekhidden.txt");
}
