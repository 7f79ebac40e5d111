/*
 * Checks that kit::SetHotImage switches a button's icon to the hot one on Enter and back on Leave,
 * and that calling it again replaces the first pair.
 */
#include "HotImage.h"

#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QPushButton>

#include <gtest/gtest.h>

TEST(HotImage, TheHotImageShowsOnlyWhileTheMouseIsOverTheButton)
{
    QPixmap red(8, 8), green(8, 8);
    red.fill(Qt::red);
    green.fill(Qt::green);
    const QIcon image(red), hot(green);
    QPushButton button;
    kit::SetHotImage(button, image, hot);
    // Compares cache keys, since each QIcon built from its own pixmap has a distinct key.
    const auto shows = [&button](const QIcon& icon) { return button.icon().cacheKey() == icon.cacheKey(); };
    EXPECT_TRUE(shows(image));

    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(shows(hot));
    QApplication::sendEvent(&button, &leave);
    EXPECT_TRUE(shows(image));

    // Set up again, the button keeps one switch: leaving shows the newest image.
    kit::SetHotImage(button, hot, image);
    QApplication::sendEvent(&button, &leave);
    EXPECT_TRUE(shows(hot));
}
