// The ENVIRONMENT section: the program's environment variables as printenv lists them, with
// the password of every URL that carries user information masked.
#pragma once

void enumerateEnvironment();
