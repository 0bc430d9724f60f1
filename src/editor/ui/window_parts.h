/*
 * Creates child widgets with an object name and a fixed geometry in one call; label and
 * pictureButton both go through named, and the parent passed in owns the result.
 */
#pragma once

#include "app/ui/resources.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QToolButton>
#include <QWidget>

// Small builders shared by the editor's windows: each control is one line that matches its table row.
namespace examica::parts {

inline void setBackground(QWidget* w, const QColor& c) {
    // Without this a plain child widget leaves its Window colour unpainted.
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
}

// Uses the current size, so resize first: on a 1920x1080 screen at 0,0 an 800x600 widget moves to
// (559, 239). With no screen it stays put.
inline void centreOnScreen(QWidget* w) {
    if (QScreen* screen = QGuiApplication::primaryScreen())
        w->move(screen->geometry().center() - QPoint(w->width() / 2, w->height() / 2));
}

// Returns the same pointer with its own type, so creation and naming fit one expression.
template <typename W> W* named(W* w, const char* name, const QRect& geometry) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

inline QLabel* label(QWidget* parent, const char* name, const QRect& geometry, const QString& text,
                     const QFont& font, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* l = named(new QLabel(text, parent), name, geometry);
    l->setFont(font);
    l->setAlignment(align);
    return l;
}

// A square toolbar button with one of the program's pictures.
inline QToolButton* pictureButton(QWidget* parent, const char* name, const QRect& geometry,
                                  const char* pictureName, const QString& tip) {
    auto* b = named(new QToolButton(parent), name, geometry);
    b->setIcon(QIcon(picture(QString::fromLatin1(pictureName), QSize(16, 16))));
    b->setIconSize(QSize(16, 16));
    b->setToolTip(tip);
    // A click leaves the keyboard focus where it was.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

inline QString t(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace examica::parts
