#include "engine/archive/mode_text.h"

#include <sys/stat.h>

std::string ModeText(unsigned mode)
{
    std::string text(11, '-');
    switch (mode & S_IFMT) {
    case S_IFDIR:
        text[0] = 'd';
        break;
    case S_IFCHR:
        text[0] = 'c';
        break;
    case S_IFBLK:
        text[0] = 'b';
        break;
    case S_IFREG:
        text[0] = '-';
        break;
    case S_IFLNK:
        text[0] = 'l';
        break;
    case S_IFSOCK:
        text[0] = 's';
        break;
    case S_IFIFO:
        text[0] = 'p';
        break;
    default:
        text[0] = '?';
        break;
    }
    const char* rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i))
            text[1 + i] = rwx[i];
    if (mode & S_ISUID)
        text[3] = (mode & S_IXUSR) ? 's' : 'S';
    if (mode & S_ISGID)
        text[6] = (mode & S_IXGRP) ? 's' : 'S';
    if (mode & S_ISVTX)
        text[9] = (mode & S_IXOTH) ? 't' : 'T';
    text[10] = ' ';
    return text;
}
