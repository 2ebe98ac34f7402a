/*
 * Appends each message to log.log in the working directory, as one line prefixed by its kind; kind
 * 3 then aborts.
 */
#include "app/LogHandler.h"

#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <cstdlib>

void LogMessageHandler(int type, const char* message)
{
    const QString text = QString::fromUtf8(message ? message : "");
    QString line;
    switch (type) {
    case 0: line = QStringLiteral("%1:Debug: %2").arg(QDateTime::currentDateTime().toString(Qt::TextDate), text); break;
    case 1: line = QStringLiteral("Warning: %1").arg(text); break;
    case 2: line = QStringLiteral("Critical: %1").arg(text); break;
    case 3: line = QStringLiteral("Fatal: %1").arg(text); break;
    // Any other type writes an empty line.
    default: break;
    }
    QFile file(QStringLiteral("log.log"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        QTextStream out(&file);
        out << line << '\n';
        out.flush();
        file.close();
    }
    // Fatal messages abort only after the line is flushed and the file closed.
    if (type == 3) std::abort();
}
