#include <QApplication>
#include "mainwindow/MainForm.h"
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    amd::CMainForm w;
    w.show();
    return app.exec();
}
