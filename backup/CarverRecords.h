#pragma once
// Plain heap records that only the record carvers make.

#include <QMetaType>
#include <QString>

// A carved bookmark.
class PRBookMarkNode {
public:
    QString GetTitle() const { return m_strTitle; }
    void SetTitle(const QString& s) { m_strTitle = s; }
    QString GetUrl() const { return m_strUrl; }
    void SetUrl(const QString& s) { m_strUrl = s; }

private:
    QString m_strTitle;
    QString m_strUrl;
};

// A carved calendar event: three texts and two date texts.
class PRCalenderNode {
public:
    QString GetText1() const { return m_strText1; }
    void SetText1(const QString& s) { m_strText1 = s; }
    QString GetText2() const { return m_strText2; }
    void SetText2(const QString& s) { m_strText2 = s; }
    QString GetText3() const { return m_strText3; }
    void SetText3(const QString& s) { m_strText3 = s; }
    QString GetDate1() const { return m_strDate1; }
    void SetDate1(const QString& s) { m_strDate1 = s; }
    QString GetDate2() const { return m_strDate2; }
    void SetDate2(const QString& s) { m_strDate2 = s; }

private:
    QString m_strText1;
    QString m_strText2;
    QString m_strText3;
    QString m_strDate1;
    QString m_strDate2;
};

// A carved multi-value row of the address book: a person's id, the kind of
// value (3 phone, 4 e-mail, 22 home page) and the value.
class PRMultiValueNode {
public:
    int GetRecordId() const { return m_nRecordId; }
    void SetRecordId(int n) { m_nRecordId = n; }
    int GetProperty() const { return m_nProperty; }
    void SetProperty(int n) { m_nProperty = n; }
    QString GetValue() const { return m_strValue; }
    void SetValue(QString s) { m_strValue = std::move(s); }

private:
    int m_nRecordId = 0;
    int m_nProperty = 0;
    QString m_strValue;
};

// A carved row of the message database's handle table.
class PRHandleNode {
public:
    int GetRowId() const { return m_nRowId; }
    void SetRowId(int n) { m_nRowId = n; }
    QString GetAddress() const { return m_strAddress; }
    void SetAddress(const QString& s) { m_strAddress = s; }

private:
    int m_nRowId = 0;
    QString m_strAddress;
};

// A carved note row (title, date, id), or one row of the notes page.
class PRNoteNode {
public:
    QString GetTitle() const { return m_strTitle; }
    void SetTitle(const QString& s) { m_strTitle = s; }
    QString GetContent() const { return m_strContent; }
    void SetContent(const QString& s) { m_strContent = s; }
    QString GetDate() const { return m_strDate; }
    void SetDate(const QString& s) { m_strDate = s; }
    int GetId() const { return m_nId; }
    void SetId(int n) { m_nId = n; }

private:
    QString m_strTitle;
    QString m_strContent;
    QString m_strDate;
    int m_nId = 0;
};

// A carved note body: its text and the id of the note it belongs to.
class PRNoteBodyNode {
public:
    QString GetText() const { return m_strText; }
    void SetText(const QString& s) { m_strText = s; }
    int GetId() const { return m_nId; }
    void SetId(int n) { m_nId = n; }

private:
    QString m_strText;
    int m_nId = 0;
};

Q_DECLARE_METATYPE(PRBookMarkNode*)
Q_DECLARE_METATYPE(PRCalenderNode*)
