// The driver's entry point: our own main keeps argv's bytes exactly as the launcher passed them.
#include <wx/app.h>

int main(int argc, char** argv)
{
    return wxEntry(argc, argv);
}
