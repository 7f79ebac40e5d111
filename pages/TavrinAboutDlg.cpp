/*
 * Fills the about box: a banner image scaled to its label, the product title and legal notice in
 * one 15-pixel demi-bold Arial font, and three link-styled buttons. OK closes with IDOK and a
 * cancel command with IDCANCEL.
 */
#include "TavrinAboutDlg.h"

#include "ui_CTavrinAboutDlg.h"

#include "Artwork.h"
#include "ProductInfo.h"
#include "Prompts.h"
#include "SealkitProjApp.h"

#include <QFont>

namespace {

struct Link {
    QPushButton* button;
    QString prefix;
    QString address;
    QString tooltip;
};

}  // namespace

CTavrinAboutDlg::CTavrinAboutDlg(QWidget* parent)
    : KitDialog(Frame::CaptionedBox, parent), ui(std::make_unique<Ui::CTavrinAboutDlg>())
{
    ui->setupUi(this);
    connect(ui->m_btnOK, &QPushButton::clicked, this, [this] { done(kit::IDOK); });
}

CTavrinAboutDlg::~CTavrinAboutDlg() = default;

bool CTavrinAboutDlg::OnInitDialog()
{
    // The banner's pixmap is rendered at the label's current size.
    ui->m_stcBanner->setPixmap(kit::ArtworkPixmap(QStringLiteral(":/images/about_header.svg"), ui->m_stcBanner->size()));

    // Mail links get the mailto: prefix for opening, while the button shows only the bare address.
    const Link links[] = {
        {ui->m_btnWebSite, QString(), COMPANY_WEB_SITE, QStringLiteral("Company website")},
        {ui->m_btnSupportMail, QStringLiteral("mailto:"), SUPPORT_MAIL_ADDRESS, QStringLiteral("Support email address")},
        {ui->m_btnSalesMail, QStringLiteral("mailto:"), SALES_MAIL_ADDRESS, QStringLiteral("Sales email address")},
    };
    for (const Link& link : links) {
        link.button->setText(link.address);
        link.button->setToolTip(link.tooltip);
        // Reached with Tab like any button, but drawn without a focus frame.
        link.button->setFocusPolicy(Qt::StrongFocus);
        link.button->setStyleSheet(QStringLiteral(
            "QPushButton { border: none; background: transparent; color: palette(link); text-decoration: underline;"
            " text-align: left; padding: 0; outline: none; }"));
        // Narrowed to the text's width, keeping its height, so the flat button is clickable only
        // over its text.
        link.button->resize(link.button->sizeHint().width(), link.button->height());
        const QString target = link.prefix + link.address;
        // target is captured by value, since the Link array is gone once OnInitDialog returns.
        connect(link.button, &QPushButton::clicked, this, [target] { theApp.OpenProductPage(target); });
    }

    QFont aboutFont(QStringLiteral("Arial"));
    aboutFont.setPixelSize(15);
    aboutFont.setWeight(QFont::DemiBold);
    ui->m_stcLegalNotice->setText(LEGAL_NOTICE);
    ui->m_stcLegalNotice->setFont(aboutFont);
    ui->m_stcProductTitle->setText(PRODUCT_TITLE);
    ui->m_stcProductTitle->setFont(aboutFont);
    setWindowTitle(PRODUCT_TITLE);
    // Focus goes to OK, since the link buttons accept focus too.
    ui->m_btnOK->setFocus();
    return true;
}

void CTavrinAboutDlg::OnCancelCommand()
{
    done(kit::IDCANCEL);
}
