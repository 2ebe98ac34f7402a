// The least a Qt Widgets program shows: a dialog, as a program of its own
// that links Qt Widgets and nothing else. The bench times it from its start
// to SHOWN on stdout against the program's start-up to its window shown.

#include "bench/tarnwick/Shown.h"

#include <QApplication>
#include <QDialog>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.resize(640, 480);
    return bench::ShowAndSay(&dialog) ? 0 : 1;
}
