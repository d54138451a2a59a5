#pragma once

#include <QString>

#include <mutex>

namespace qy {

// The one search of the main window: a text and the scopes it is looked for
// in. Written and read on the main thread; only the text may be read elsewhere.
class SearchCondition {
public:
    SearchCondition() = default;
    SearchCondition(const SearchCondition&) = delete;
    SearchCondition& operator=(const SearchCondition&) = delete;

    static SearchCondition& sharedSearchCondition();

    QString text() const;
    void setText(const QString& text);

    // True when the text occurs in the field, ignoring case, diacritics and
    // character width. A null field and an empty text never match.
    bool matches(const QString& field) const;

    // The comparison form of a text: compatibility decomposition (which also
    // maps full-width forms to normal ones), combining marks removed, case folded.
    static QString foldForSearch(const QString& text);

    bool searchLibraryNames() const { return m_searchLibraryNames; }
    void setSearchLibraryNames(bool on) { m_searchLibraryNames = on; }
    bool searchEventNames() const { return m_searchEventNames; }
    void setSearchEventNames(bool on) { m_searchEventNames = on; }
    bool searchProjectNames() const { return m_searchProjectNames; }
    void setSearchProjectNames(bool on) { m_searchProjectNames = on; }
    bool searchLibraryComments() const { return m_searchLibraryComments; }
    void setSearchLibraryComments(bool on) { m_searchLibraryComments = on; }
    bool searchEventComments() const { return m_searchEventComments; }
    void setSearchEventComments(bool on) { m_searchEventComments = on; }
    bool searchProjectNotes() const { return m_searchProjectNotes; }
    void setSearchProjectNotes(bool on) { m_searchProjectNotes = on; }
    bool searchMediaNames() const { return m_searchMediaNames; }
    void setSearchMediaNames(bool on) { m_searchMediaNames = on; }
    bool searchMediaFileNames() const { return m_searchMediaFileNames; }
    void setSearchMediaFileNames(bool on) { m_searchMediaFileNames = on; }
    bool searchMediaNotes() const { return m_searchMediaNotes; }
    void setSearchMediaNotes(bool on) { m_searchMediaNotes = on; }
    bool searchMediaKeywords() const { return m_searchMediaKeywords; }
    void setSearchMediaKeywords(bool on) { m_searchMediaKeywords = on; }
    bool searchExportedNames() const { return m_searchExportedNames; }
    void setSearchExportedNames(bool on) { m_searchExportedNames = on; }

private:
    mutable std::mutex m_mutex;
    QString m_text = QStringLiteral("");
    QString m_foldedText; // folded once per text change: tens of thousands of fields are tested per pass
    bool m_foldedTextIsAscii = true;
    bool m_searchLibraryNames = false;
    bool m_searchEventNames = false;
    bool m_searchProjectNames = false;
    bool m_searchLibraryComments = false;
    bool m_searchEventComments = false;
    bool m_searchProjectNotes = false;
    bool m_searchMediaNames = false;
    bool m_searchMediaFileNames = false;
    bool m_searchMediaNotes = false;
    bool m_searchMediaKeywords = false;
    bool m_searchExportedNames = false;
};

} // namespace qy
