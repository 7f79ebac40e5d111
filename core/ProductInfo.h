#pragma once

#include <QString>

// The product's fixed names and addresses, each in one place.
inline const QString PRODUCT_TITLE = QStringLiteral("Brelvo Sealkit(Demo) v18.0");
// The caption of the security settings page's messages.
inline const QString PRODUCT_SHORT_TITLE = QStringLiteral("Brelvo Sealkit");
// The settings identity given to the framework; nothing is stored under it.
inline const QString SETTINGS_ORGANIZATION = QStringLiteral("BrelvoToolsSealkitDemoV18.0");
inline const QString SETTINGS_APPLICATION = QStringLiteral("Brelvo Sealkit");
// The single-instance lock's name.
inline constexpr char SINGLE_INSTANCE_MUTEX_NAME[] = "Global\\{BRELVOSealkitv3}";

// The product has no web site of its own: its pages are the documentation shipped beside the
// program, addressed relative to the program's folder.
inline const QString PRODUCT_WEB_PAGE = QStringLiteral("doc/index.html");
inline const QString ONLINE_HELP_PAGE = QStringLiteral("doc/help.html");
inline const QString COMPANY_WEB_SITE = QStringLiteral("doc/index.html");
inline const QString SUPPORT_MAIL_ADDRESS = QStringLiteral("support@brelvo.example");
inline const QString SALES_MAIL_ADDRESS = QStringLiteral("sales@brelvo.example");
inline const QString LEGAL_NOTICE = QStringLiteral("Copyright \u00a9 2026 Brelvo Tools. All rights reserved.");
// Every protected copy names its maker as producer.
inline const QString OUTPUT_PRODUCER = QStringLiteral("Brelvo Sealkit v18.0 by Brelvo Tools");
