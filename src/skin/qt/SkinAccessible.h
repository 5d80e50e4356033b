#pragma once
// What screen readers and other accessibility tools see of the skinned
// controls: an image button is a push button that can be pressed, a skinned
// bar is a progress bar with its value and range. Labels are Qt's own.

// Installs the accessibility factory for TImgBtn and TALProgressBar; once per
// process is enough, later calls do nothing.
void InstallSkinAccessibility();
