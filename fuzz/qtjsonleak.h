#pragma once

// For the harnesses whose input reaches QJsonDocument::fromJson. Qt 5.15's own
// JSON parser leaks the first value of a key given twice in one object when
// that value is an array ({"g": [1], "g": [2]}, 80 bytes a time). Not ours to
// mend; leaks of our code have none of Qt Core's frames on top. Include it in
// one source file of a harness only: it defines the leak checker's defaults.

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt5Core.so\n";
}

extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}
