#pragma once

class QWidget;

// Asks the system to power the computer off; nothing is shown and nothing is
// awaited, whatever the outcome.
void ShutdownSystem();

// The end of a run with shutdown on: the countdown dialog, modal over `owner`,
// and the power-off when it is accepted (by "立即关机" or by running out).
void OnShutdownPrompt(QWidget* owner);
