// placeholder until the pkgbase operations land
