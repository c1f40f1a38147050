// The host platform: disk images and a terminal standing in for the PC.
namespace quelm {}
