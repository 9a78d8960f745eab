// The magazine's entry point, run on the virtual PC.
#pragma once

int magazine_main();
