/*
 * Sets the application's single dark look in three layers applied in order: the Fusion style, a
 * default font, a palette for colour roles, and a style sheet for controls the palette alone
 * cannot shape.
 */
#include "DarkLook.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

namespace kit {

void ApplyDarkLook(QApplication& app)
{
    // Fusion draws controls from the palette on every platform, so the colours set below show the
    // same everywhere.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // The layouts are measured for an 8-point dialog font of Arial's width.
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    // A pixel size rather than a point size keeps the measured layouts the same whatever the
    // screen's resolution setting.
    font.setPixelSize(11);
    app.setFont(font);

    // These colours are reused by hex value in the style sheet below, so a change here needs the
    // matching change there to keep the two consistent.
    const QColor window(0x2b, 0x2d, 0x31);
    const QColor base(0x1e, 0x1f, 0x22);
    const QColor text(0xe8, 0xe8, 0xe8);
    const QColor disabledText(0x80, 0x80, 0x80);
    const QColor highlight(0xc8, 0x8a, 0x2c);  // the amber accent of the black scheme

    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    // Alternating rows sit 10% lighter than the window, so they stay visibly apart from Base.
    palette.setColor(QPalette::AlternateBase, window.lighter(110));
    // Tooltips keep dark text on a light ground, the reverse of the rest of the theme.
    palette.setColor(QPalette::ToolTipBase, QColor(0xf4, 0xf4, 0xf4));
    palette.setColor(QPalette::ToolTipText, QColor(0x20, 0x20, 0x20));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3c, 0x41));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, highlight);
    // Highlighted text is black for contrast against the amber highlight.
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::Link, QColor(0x8c, 0xc4, 0xff));
    palette.setColor(QPalette::PlaceholderText, disabledText);
    // The Disabled group overrides only these roles; every other role keeps its Active colour when
    // a control is disabled.
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    // A disabled input field takes the window colour, so it blends into the dialog instead of
    // looking editable.
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    app.setPalette(palette);

    // In style sheet selectors "--" stands for "::", so kit--KitDialog matches kit::KitDialog. The
    // push-button gradient holds a hard edge at 0.5/0.51 for a two-band bevel, and the radio
    // indicator's radius of 6 on an 11-pixel box makes it round.
    app.setStyleSheet(QStringLiteral(
        "QDialog { background-color: #2b2d31; }"
        "kit--KitDialog { border: 1px solid #5a5d64; }"
        "QPushButton { border: 1px solid #15161a; border-radius: 3px; padding: 2px 8px;"
        "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5a5d64, stop:0.5 #3c3f45,"
        "  stop:0.51 #2e3035, stop:1 #3a3c42); color: #f0f0f0; }"
        "QPushButton:hover { border-color: #c88a2c; }"
        "QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f7d27a,"
        "  stop:1 #d99a31); color: #101010; }"
        "QPushButton:focus { border-color: #e0a84a; }"
        "QPushButton:disabled { color: #7a7a7a; }"
        "QToolButton { border: none; background: transparent; }"
        "QToolButton:hover { background: rgba(255, 255, 255, 40); border-radius: 3px; }"
        "QGroupBox { border: 1px solid #4a4d54; border-radius: 3px; margin-top: 7px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; color: #f0c070; }"
        "QRadioButton, QCheckBox { background-color: #2b2d31; }"
        "QRadioButton::indicator { width: 11px; height: 11px; border-radius: 6px; border: 1px solid #9a9da5;"
        "  background: #1e1f22; }"
        "QRadioButton::indicator:checked { background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5,"
        "  stop:0 #f0b44c, stop:0.5 #f0b44c, stop:0.6 #1e1f22, stop:1 #1e1f22); }"
        "QRadioButton::indicator:disabled { border-color: #5a5d64; }"
        "QLineEdit { border: 1px solid #4a4d54; border-radius: 2px; padding: 1px 3px; }"
        "QLineEdit:read-only { background-color: #26282c; }"
        "QLineEdit:disabled { color: #808080; background-color: #2b2d31; }"
        "QProgressBar { border: 1px solid #4a4d54; border-radius: 2px; background: #1e1f22; }"
        "QProgressBar::chunk { background-color: #c88a2c; }"));
}

}  // namespace kit
