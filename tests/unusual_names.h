// The cases of an image whose file name is out of the ordinary, in
// unusual_names.cpp. Names are printed as they were given: a conversion in
// a name stays text, and names beyond ASCII show as the UTF-8 they were
// typed in. Each suite built with unusual_names.cpp instantiates
// UnusualName with the names its systems allow.
#ifndef TESTS_UNUSUAL_NAMES_H
#define TESTS_UNUSUAL_NAMES_H

#include <gtest/gtest.h>

#include <string>

struct NameCase {
  const char* case_name;  // the test's name
  std::string name;       // the file's
};

std::string name_case_name(const ::testing::TestParamInfo<NameCase>& info);

class UnusualName : public ::testing::TestWithParam<NameCase> {};

#endif  // TESTS_UNUSUAL_NAMES_H
