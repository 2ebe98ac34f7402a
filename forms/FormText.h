#pragma once
// The texts of every part of the main window's form are translated in the
// one context of the window's form class, whichever generated file sets
// them (uic is told to call this in place of its own translate call).

#include <QCoreApplication>
#include <QString>

inline QString TarnwickFormText(const char* text, const char* disambiguation)
{
    return QCoreApplication::translate("TarnwickClass", text, disambiguation);
}
