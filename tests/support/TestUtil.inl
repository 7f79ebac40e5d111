#pragma once

#include <QWidget>

#include <gtest/gtest.h>

template <typename Widget>
Widget* Child(QWidget& parent, const char* name)
{
    auto* child = parent.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << "no child named " << name;
    return child;
}
