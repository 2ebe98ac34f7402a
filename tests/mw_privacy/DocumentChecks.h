// Checks of the One-Click Copy documents as other programs read them: a
// page is well-formed (an XML reader takes it whole) and says it is UTF-8;
// its text is what an HTML reader shows; a vCard passes a strict vCard 3.0
// reader (vcard_check.py, with python3-vobject).
#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QXmlStreamReader>

#include "tests/support/Waits.h"

namespace twdocs {

// Empty when the page is well-formed and declares UTF-8; else what is wrong.
inline QString PageProblem(const QString& page)
{
    if (!page.contains(QStringLiteral("<meta charset=\"utf-8\" />")))
        return QStringLiteral("no UTF-8 declaration");
    QXmlStreamReader xml(page);
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
    return QString();
}

// The text an HTML reader shows for the page.
inline QString PageText(const QString& page)
{
    QTextDocument document;
    document.setHtml(page);
    return document.toPlainText();
}

// What the strict reader found in each file: {"file", "problems", "fn",
// "family", "given", "org", "title", "tel", "email"}.
inline QJsonArray ReadVCards(const QStringList& files, QString* error)
{
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(TW_VCARD_CHECK)} + files);
    if (!reader.waitForFinished(twtest::kEventMs) || reader.exitCode() != 0) {
        *error = QString::fromUtf8(reader.readAllStandardError());
        return QJsonArray();
    }
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
}

} // namespace twdocs
