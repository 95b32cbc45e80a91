# What q8ctl, q8emu and the PC/SC driver share with the library besides its
# public header: the table of port numbers and the user's port map, the rule
# of which bytes on the line carry a secret, and the baud codes.  One list,
# read by cmake/Q8Library.cmake to build the q8shared target and by
# cmake/Q8CheckLayers.cmake, which lets consumers include these headers of the
# library and no other.  Paths are relative to the top of the tree.
set(Q8_SHARED_HEADERS
  link/frame_secrets.h
  link/posix/port_map.h
  link/posix/port_numbers.h
  link/posix/posix_baud.h)
set(Q8_SHARED_SOURCES link/frame_secrets.cpp)
set(Q8_SHARED_POSIX_SOURCES
  link/posix/port_map.cpp
  link/posix/posix_speed.cpp
  link/posix/posix_speed_linux.cpp)
