#pragma once

#include "model/generated_media_kind.h"

#include <QLabel>
#include <QWidget>

#include <array>
#include <cstdint>

namespace qy {

class CommentsTextField;

// The content of the comments popup: a title and the comment editor.
// Return starts a new line; leaving the editor commits the edit (committed
// sent with the text when it changed), and so does Escape, which then asks
// for the popup to be closed (closeRequested). A read-only comment is only
// shown.
class CommentPopupView : public QWidget {
    Q_OBJECT

public:
    static constexpr int FieldWidth = 280;

    explicit CommentPopupView(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    // Shows a comment and makes it the one an edit is compared with.
    void setComment(const QString& comment);
    QString comment() const { return m_comment; }
    // The text in the editor (the comment, or the edit in progress).
    QString text() const;
    // Whether the user changed the text since the comment was shown.
    bool isEdited() const;
    void setEditable(bool editable);
    bool isEditable() const { return m_editable; }
    CommentsTextField* field() const { return m_field; }
    // Puts the caret in the editor, ready for typing.
    void startEditing();

signals:
    void committed(const QString& text);
    void closeRequested();

private:
    void commitIfEdited();

    QLabel* m_title = nullptr;
    CommentsTextField* m_field = nullptr;
    QString m_comment;
    bool m_editable = false;
};

// The content of the size popup: the bytes behind a bar graph, one line per
// kind that has some (originals, optimized, proxy, optical flow, render,
// shared), each name in its kind's colour.
class SizePopupView : public QWidget {
    Q_OBJECT

public:
    // The lines, in the order they are shown.
    enum Line { Original, HQ, Proxy, Flow, Render, Shared, LineCount };

    explicit SizePopupView(QWidget* parent = nullptr);

    // Fills the lines from a total and the share of each kind in it (kept
    // plus marked for deletion); the originals are what the kinds leave.
    // Kinds of no size and originals under 100 bytes take no room.
    void setSizes(uint64_t total, const PerKind<double>& shares);
    bool isLineShown(Line line) const;
    QString nameText(Line line) const { return m_names[line]->text(); }
    QString valueText(Line line) const { return m_values[line]->text(); }

    // The bytes of each line for a total and shares; originals never below 0.
    static std::array<uint64_t, LineCount> lineSizes(uint64_t total, const PerKind<double>& shares);

private:
    std::array<QLabel*, LineCount> m_names {};
    std::array<QLabel*, LineCount> m_values {};
};

} // namespace qy
